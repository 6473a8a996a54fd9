/* zkaudec: compressed audio to PCM, in fixed point, behind one interface.
 *
 * A host asks GetDllInterface for one decoder by its identifier and drives it through the nine operations of
 * the DecoderApi it receives. Every operation returns a 32-bit result: 0 for success, a negative code for
 * failure. All words are in the processor's byte order and all sizes are in bytes. This header is valid C11
 * and C++. */
#ifndef ZKAUDEC_ZKAUDEC_H
#define ZKAUDEC_ZKAUDEC_H

#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(_WIN32)
#if defined(ZKAUDEC_BUILDING)
#define ZKAUDEC_API __declspec(dllexport)
#else
#define ZKAUDEC_API __declspec(dllimport)
#endif
#else
#define ZKAUDEC_API __attribute__((visibility("default")))
#endif

/* ---- Result codes ---------------------------------------------------------------------------------------- */

#define CodecErrNeedInput ((int32_t)0x80041200)      /* input empty or shorter than one decoding step */
#define CodecErrOutputTooSmall ((int32_t)0x80041201) /* output smaller than one decoding step writes */
#define CodecErrUnsupported ((int32_t)0x80041202)    /* stream kind, tool or setting not supported */
#define CodecErrBadData ((int32_t)0x80041203)        /* corrupt header or frame data */
#define CodecErrParamNotFound ((int32_t)0x80070490)  /* parameter id not supported (HRESULT of ERROR_NOT_FOUND) */
#ifndef S_OK
#define S_OK ((int32_t)0)
#endif
#ifndef E_POINTER
#define E_POINTER ((int32_t)0x80004003)     /* a required pointer is null */
#define E_INVALIDARG ((int32_t)0x80070057)  /* a record size or setting out of range, a probe mode above 3 */
#define E_OUTOFMEMORY ((int32_t)0x8007000E) /* allocation failed */
#define E_FAIL ((int32_t)0x80004005)        /* a decoder's set-up failed, or a setting it cannot use */
#define E_UNEXPECTED ((int32_t)0x8000FFFF)  /* state that is not there yet, such as a description before a frame */
#define E_NOINTERFACE ((int32_t)0x80004002) /* identifier not served */
#endif

/* ---- Identifiers ----------------------------------------------------------------------------------------- */

#ifndef GUID_DEFINED
#define GUID_DEFINED
/* The standard in-memory layout; identifiers compare as 16 raw bytes. */
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
#endif

#define ZKAUDEC_IID(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7) \
  static const GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
ZKAUDEC_IID(IID_AacDecoder, 0x2CB59F1F, 0x85A5, 0x43ED, 0xBA, 0x03, 0x85, 0xF2, 0xAD, 0xFA, 0x97, 0xE7);
ZKAUDEC_IID(IID_Ac3Decoder, 0xEDDC915B, 0x0142, 0x41AD, 0x90, 0xA8, 0x8D, 0x79, 0x30, 0x13, 0x80, 0x39);
ZKAUDEC_IID(IID_AlacDecoder, 0xFD37191A, 0xBB77, 0x4980, 0xAA, 0x9E, 0xEC, 0x3A, 0x10, 0xC5, 0xB1, 0xA9);
ZKAUDEC_IID(IID_AmrNbDecoder, 0x33E84416, 0x3F30, 0x4173, 0xA7, 0xBB, 0x5A, 0x8F, 0x6F, 0x18, 0xDE, 0x77);
ZKAUDEC_IID(IID_AmrWbDecoder, 0x6CF274A0, 0x0D49, 0x4A30, 0x8E, 0x30, 0x8F, 0x9C, 0x3F, 0xE5, 0xCB, 0xB7);
ZKAUDEC_IID(IID_ApeDecoder, 0xB9E396B5, 0xEC7F, 0x4228, 0xA1, 0x5F, 0xF5, 0xCF, 0x15, 0x37, 0xD6, 0x14);
ZKAUDEC_IID(IID_BsacDecoder, 0x1E537371, 0x376B, 0x4795, 0xA8, 0xF3, 0x56, 0x74, 0x05, 0x3D, 0x74, 0x7B);
ZKAUDEC_IID(IID_DraDecoder, 0xCF4364C0, 0xAC93, 0x43B3, 0xAF, 0x7E, 0x1B, 0x3A, 0x9C, 0x21, 0x38, 0x9C);
ZKAUDEC_IID(IID_EvrcDecoder, 0xB96CD64E, 0x1EF7, 0x4CD4, 0xA9, 0xE7, 0x84, 0xA7, 0x63, 0xA3, 0x94, 0x2D);
ZKAUDEC_IID(IID_FlacDecoder, 0x23ACC036, 0x2703, 0x4C47, 0x80, 0x10, 0xB8, 0x1C, 0x34, 0x95, 0x58, 0xC7);
ZKAUDEC_IID(IID_G711Decoder, 0x40AEED7B, 0x944E, 0x40DC, 0xB0, 0x0D, 0xAF, 0xA4, 0x6E, 0x56, 0xF3, 0x7B);
ZKAUDEC_IID(IID_G723Decoder, 0x393FE2AC, 0xD8D3, 0x469A, 0xA4, 0x78, 0x3C, 0x0C, 0x4B, 0x10, 0x3F, 0x03);
ZKAUDEC_IID(IID_G726Decoder, 0x263574A2, 0xA7F0, 0x4020, 0x93, 0xFD, 0x3A, 0x17, 0x19, 0x43, 0x8A, 0xFF);
ZKAUDEC_IID(IID_G729Decoder, 0x5E7341A6, 0x29CC, 0x4AD3, 0xB8, 0x12, 0x81, 0x21, 0x1A, 0xBB, 0x6C, 0x82);
ZKAUDEC_IID(IID_ImaDecoder, 0xEFAE1DDC, 0xD6A5, 0x414B, 0xBF, 0x6C, 0xF2, 0xA8, 0xA5, 0x7E, 0xA4, 0x78);
ZKAUDEC_IID(IID_LpcmDecoder, 0xAE659264, 0x65BA, 0x4F18, 0xBD, 0x85, 0xD0, 0xDB, 0xEC, 0x2A, 0x79, 0x2C);
ZKAUDEC_IID(IID_Mp4CelpDecoder, 0x3D6C2127, 0xADD3, 0x4E29, 0x9B, 0xD4, 0xE1, 0x80, 0x54, 0x80, 0xEE, 0xAD);
ZKAUDEC_IID(IID_Mp4HvxcDecoder, 0x98B998C5, 0x8B52, 0x4689, 0xB0, 0xCA, 0x33, 0xE5, 0xA1, 0x8E, 0xE3, 0x03);
ZKAUDEC_IID(IID_MpaDecoder, 0x223E467E, 0x7260, 0x4A3D, 0xB7, 0x1C, 0xA0, 0x01, 0xA1, 0x6E, 0x30, 0xC6);
ZKAUDEC_IID(IID_MsAdpcmDecoder, 0x42953D24, 0xA6F4, 0x4255, 0x8B, 0x6F, 0xAA, 0x56, 0xA9, 0x18, 0xCC, 0x11);
ZKAUDEC_IID(IID_NellymoserDecoder, 0x9AB0129E, 0x7D0F, 0x4FDF, 0x8B, 0x68, 0xED, 0x6B, 0x28, 0x19, 0x6C, 0x0F);
ZKAUDEC_IID(IID_RaG2Decoder, 0x52C7C9A8, 0xC301, 0x4004, 0x91, 0xBE, 0x26, 0x49, 0x8E, 0x77, 0xFF, 0x19);
ZKAUDEC_IID(IID_RallDecoder, 0xA1C7A346, 0x8891, 0x49C6, 0xAA, 0x7C, 0x3F, 0x22, 0x0F, 0x3D, 0xC9, 0x05);
ZKAUDEC_IID(IID_SwfAdpcmDecoder, 0xC702C51E, 0x3FD6, 0x4979, 0xB1, 0x50, 0x2E, 0x92, 0xBA, 0x52, 0x00, 0x17);
ZKAUDEC_IID(IID_VorbisDecoder, 0x23560BB7, 0xE970, 0x462A, 0xA6, 0xB8, 0x20, 0xEF, 0x29, 0x89, 0xE5, 0xFB);
ZKAUDEC_IID(IID_WmaDecoder, 0x52DF48D8, 0xF98E, 0x484B, 0xB8, 0xBB, 0xBD, 0xBD, 0x46, 0xC2, 0x4C, 0xDC);
#undef ZKAUDEC_IID

/* ---- Parameters, flags and probe scores ------------------------------------------------------------------ */

enum {
  CodecParamBufferRequirements = 1, /* BufferRequirements; answered without an instance */
  CodecParamFormat = 2,             /* the decoder's configuration record */
  CodecParamStreamDescription = 3,  /* StreamDescription, with the decoder's tail */
  CodecParamExtensions = 4,         /* the extension list: wide text, ';' between entries, terminated */
  CodecParamStatistics = 5,         /* DecoderStatistics, answered by the instance */
  CodecParamStatus = 6,             /* decoder-specific status records (6 and 7) */
  CodecParamStatus2 = 7
};

enum {
  CodecFlagFormatChanged = 1, /* the output sample rate or channel count changed with this call */
  CodecFlagConcealed = 2,     /* the output conceals a lost or bad frame */
  CodecFlagReserved = 4,      /* counted as an error like CodecFlagConcealed */
  CodecFlagFading = 8         /* concealment is fading the output out or has muted it */
};

enum {
  ProbeModeContent = 0, /* modes 0, 2 and 3 check the data; a decoder that cannot answers by the name */
  ProbeModeName = 1,    /* the name alone, which is then required */
  ProbeModeLast = 3     /* a higher mode is refused with E_INVALIDARG */
};

/* 0 is not recognised; 0x10000 and above means the data itself was recognised. */
#define ProbeScoreExtension 0x7FFFu
#define ProbeScoreContent 0x10000u

/* ---- Records --------------------------------------------------------------------------------------------- */

/* Parameter id 1. */
typedef struct BufferRequirements {
  uint32_t size;        /* 20; written by some decoders, left as the caller's by others */
  uint32_t inputBytes;  /* input buffer size the decoder asks for */
  uint32_t outputBytes; /* output buffer size in which one decoded frame, block or packet fits */
  uint32_t auxBytes;    /* a further decoder-specific size, mostly 0 */
  uint32_t flags;       /* 0 or 1, decoder-specific */
} BufferRequirements;

/* Parameter id 3 and the last argument of DecoderProbe; some decoders add a tail after these 304 bytes. A
 * decoder writes the fields it knows and leaves the others as the caller had them. */
typedef struct StreamDescription {
  uint32_t size;                /* bytes the decoder filled: 304, or 304 plus its tail */
  uint32_t sampleRate;          /* output rate in Hz */
  uint32_t channels;            /* output channels */
  uint32_t bitsPerSample;       /* output bits per sample: 16 but for LPCM */
  uint32_t inputFrameBytes;     /* input bytes per frame or per call */
  uint32_t inputFrameBytesMax;  /* largest input frame, or 0 */
  uint32_t outputFrameBytes;    /* output bytes per decoded frame */
  uint32_t outputFrameBytesMax; /* largest output frame, or 0 */
  uint32_t bitRate;             /* bits per second, or 0 */
  uint32_t codedChannels;       /* channels of the coded stream */
  uint32_t codedBitsPerSample;  /* bits per sample of the coded stream (16 where the format has none) */
  uint32_t bitRate2;            /* bitRate again, or 0 */
  char codecName[32];           /* zero-terminated, such as "LPCM" */
  char formatText[32];          /* zero-terminated "%d@%fKHz" of codedChannels and the rate in kHz */
  char profileText[192];        /* zero-terminated; empty in most decoders */
} StreamDescription;

/* Parameter id 5, kept by the instance. */
typedef struct DecoderStatistics {
  uint32_t size;             /* 48 */
  uint32_t reserved;         /* 0 */
  uint32_t errors;           /* failed decodes plus concealed frames since creation */
  uint32_t errorsSinceReset; /* the same since the last reset */
  uint64_t bytesInTotal;
  uint64_t bytesInSinceReset;
  uint64_t bytesOutTotal;
  uint64_t bytesOutSinceReset;
} DecoderStatistics;

/* Sixteen bytes that the host attaches to an input position and reads back with the output. */
typedef struct TimestampRecord {
  uint32_t words[4];
} TimestampRecord;

/* ---- The interface --------------------------------------------------------------------------------------- */

typedef struct DecoderHandle DecoderHandle; /* one open decoder */

typedef struct DecoderApi {
  /* Opens a decoder. `config` is the decoder's configuration record (null for those that take none); the codec
   * data is the stream's set-up data. `reserved` is not read. */
  int32_t (*DecoderCreate)(DecoderHandle** instance, void* reserved, const void* config, const void* codecData,
                           uint32_t codecDataSize);
  /* Closes the decoder and frees the instance, whatever the close returns. */
  int32_t (*DecoderRelease)(DecoderHandle* instance);
  /* With a null instance asks the decoder itself: ids 1 and 4 are answered that way. */
  int32_t (*DecoderGetParam)(DecoderHandle* instance, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize);
  int32_t (*DecoderSetParam)(DecoderHandle* instance, uint32_t id, const void* buffer, uint32_t size);
  /* Rates the data and the file name (an extension such as u".mp3"); `reserved` is not read. */
  int32_t (*DecoderProbe)(DecoderHandle* instance, const void* data, uint32_t size, uint32_t mode, const char16_t* name,
                          uint32_t reserved, uint32_t* score, StreamDescription* description);
  /* Decodes one packet or frame into `output`. Null `used`, `written` and `flags` are allowed. */
  int32_t (*DecoderDecode)(DecoderHandle* instance, const void* side, const void* input, uint32_t inputSize,
                           uint32_t* used, void* output, uint32_t outputSize, uint32_t* written, uint32_t control,
                           uint32_t* flags);
  /* Starts again as after a seek: position, timestamps and since-reset counters are cleared. */
  int32_t (*DecoderReset)(DecoderHandle* instance, uint32_t argument);
  /* Attaches a record to the input position `offset` bytes into the next input. */
  int32_t (*DecoderSetInputTimestamp)(DecoderHandle* instance, uint32_t offset, const TimestampRecord* record);
  /* The record captured by the latest decode, or with `fromQueue` the one due at the current position. */
  int32_t (*DecoderGetOutputTimestamp)(DecoderHandle* instance, TimestampRecord* record, uint32_t fromQueue,
                                       uint32_t consume);
} DecoderApi;

/* Hands out the constant table of the decoder that `id` names: E_NOINTERFACE for none, E_POINTER for a null
 * `api`. The same table comes back on every call and is never released. */
ZKAUDEC_API int32_t GetDllInterface(const GUID* id, const DecoderApi** api);

/* Writes the version text, and with `withComponents` the component list when it fits too, as wide text
 * without a terminator at the start of `buffer`; the byte count is added to `*written`. */
ZKAUDEC_API int32_t GetZKDllVersion(char16_t* buffer, uint32_t size, uint32_t* written, uint32_t withComponents);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(GUID) == 16, "GUID layout");
static_assert(sizeof(BufferRequirements) == 20, "BufferRequirements layout");
static_assert(sizeof(StreamDescription) == 304, "StreamDescription layout");
static_assert(sizeof(DecoderStatistics) == 48, "DecoderStatistics layout");
static_assert(sizeof(TimestampRecord) == 16, "TimestampRecord layout");
#else
_Static_assert(sizeof(StreamDescription) == 304, "StreamDescription layout");
_Static_assert(sizeof(DecoderStatistics) == 48, "DecoderStatistics layout");
#endif

#endif /* ZKAUDEC_ZKAUDEC_H */
