/*
 * Pairs each decoder's identifier with the address of its operations in one constant table and
 * hands that out as a read-only span. GetDllInterface searches the rows by identifier and uses the
 * index of the match to pick the DecoderApi to return. The Create and GetParam functions in that
 * DecoderApi carry the same index and come back to this table for the operations. The order of the
 * rows is therefore free, but their number has to equal kDecoderCount in frame/exports.cpp.
 */
#include "frame/decoder_table.h"

#include "decoders/aac/aac.h"
#include "decoders/aac/bsac/bsac.h"
#include "decoders/ac3/ac3.h"
#include "decoders/amr/nb/amrnb.h"
#include "decoders/amr/wb/amrwb.h"
#include "decoders/lossless/alac/alac.h"
#include "decoders/lossless/ape/ape.h"
#include "decoders/lossless/flac/flac.h"
#include "decoders/lossless/ralf/ralf.h"
#include "decoders/mp4speech/celp/celp.h"
#include "decoders/mp4speech/hvxc/hvxc.h"
#include "decoders/mpa/mpa.h"
#include "decoders/pcm_adpcm/g711/g711.h"
#include "decoders/pcm_adpcm/g726/g726.h"
#include "decoders/pcm_adpcm/ima/ima.h"
#include "decoders/pcm_adpcm/lpcm/lpcm.h"
#include "decoders/pcm_adpcm/msadpcm/msadpcm.h"
#include "decoders/pcm_adpcm/swfadpcm/swfadpcm.h"
#include "decoders/speech/evrc/evrc.h"
#include "decoders/speech/g723/g723.h"
#include "decoders/speech/g729/g729.h"
#include "decoders/transform/cook/cook.h"
#include "decoders/transform/dra/dra.h"
#include "decoders/transform/nellymoser/nellymoser.h"
#include "decoders/vorbis/vorbis.h"
#include "decoders/wma/wma.h"

namespace zkaudec {
namespace {

// Adding a decoder is one row: its identifier and the address of its operations.
// clang-format off
constexpr DecoderEntry kDecoders[] = {
    DecoderEntry{&IID_AacDecoder, &kAacDecOps},
    DecoderEntry{&IID_Ac3Decoder, &kAc3DecOps},
    DecoderEntry{&IID_AlacDecoder, &kAlacDecOps},
    DecoderEntry{&IID_AmrNbDecoder, &kAmrNbDecOps},
    DecoderEntry{&IID_AmrWbDecoder, &kAmrWbDecOps},
    DecoderEntry{&IID_ApeDecoder, &kApeDecOps},
    DecoderEntry{&IID_BsacDecoder, &kBsacDecOps},
    DecoderEntry{&IID_DraDecoder, &kDraDecOps},
    DecoderEntry{&IID_EvrcDecoder, &kEvrcDecOps},
    DecoderEntry{&IID_FlacDecoder, &kFlacDecOps},
    DecoderEntry{&IID_G711Decoder, &kG711DecOps},
    DecoderEntry{&IID_G723Decoder, &kG723DecOps},
    DecoderEntry{&IID_G726Decoder, &kG726DecOps},
    DecoderEntry{&IID_G729Decoder, &kG729DecOps},
    DecoderEntry{&IID_ImaDecoder, &kImaDecOps},
    DecoderEntry{&IID_LpcmDecoder, &kLpcmDecOps},
    DecoderEntry{&IID_Mp4CelpDecoder, &kMp4CelpDecOps},
    DecoderEntry{&IID_Mp4HvxcDecoder, &kMp4HvxcDecOps},
    DecoderEntry{&IID_MpaDecoder, &kMpaDecOps},
    DecoderEntry{&IID_MsAdpcmDecoder, &kMsAdpcmDecOps},
    DecoderEntry{&IID_NellymoserDecoder, &kNellymoserDecOps},
    DecoderEntry{&IID_RaG2Decoder, &kRaG2DecOps},
    DecoderEntry{&IID_RallDecoder, &kRallDecOps},
    DecoderEntry{&IID_SwfAdpcmDecoder, &kSwfAdpcmDecOps},
    DecoderEntry{&IID_VorbisDecoder, &kVorbisDecOps},
    DecoderEntry{&IID_WmaDecoder, &kWmaDecOps},
};
// clang-format on

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run and costs no
// copy. Its size is the bound of the search in GetDllInterface.
std::span<const DecoderEntry> DecoderTable() { return kDecoders; }

}  // namespace zkaudec
