// zkdecode run as a user runs it: the program itself on small streams, its WAV files read back.
//
//   zkdecode_tests "COMMAND" SOURCE_DIR
//
// COMMAND runs zkdecode (with the emulator in front of it in a cross build); SOURCE_DIR is the repository, whose
// tests/data and examples/tests/data hold the streams. Damaged copies are made here, from the clean ones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string command;  // zkdecode, as the shell runs it
std::string source;   // the repository

using Bytes = std::vector<uint8_t>;

Bytes Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Data(const std::string& name) { return source + "/tests/data/" + name; }
std::string OwnData(const std::string& name) { return source + "/examples/tests/data/" + name; }

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs zkdecode with `arguments`; its exit status and what it printed.
Outcome Zkdecode(const std::string& arguments) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string out = name + ".out", err = name + ".err";
  const int status = std::system((command + " " + arguments + " >" + out + " 2>" + err).c_str());
  Outcome run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes printed = Read(out), complained = Read(err);
  run.out.assign(printed.begin(), printed.end());
  run.err.assign(complained.begin(), complained.end());
  return run;
}

uint32_t Word(const Bytes& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint32_t(bytes[at + i]) << 8 * i;
  return value;
}

// A WAV file as a player reads it: the format chunk and the samples of the data chunk.
struct Wav {
  uint32_t tag = 0, channels = 0, rate = 0, bits = 0, mask = 0;
  bool pcmSubtype = false;
  std::vector<int16_t> samples;
  size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

Wav ReadWav(const std::string& path) {
  const Bytes file = Read(path);
  Wav wav;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(&file[8], "WAVE", 4) != 0) return wav;
  EXPECT_EQ(Word(file, 4, 4), file.size() - 8) << "RIFF size";
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = Word(file, at + 4, 4);
    const size_t body = at + 8;
    if (body + size > file.size()) break;
    if (std::memcmp(&file[at], "fmt ", 4) == 0) {
      wav.tag = Word(file, body, 2), wav.channels = Word(file, body + 2, 2), wav.rate = Word(file, body + 4, 4);
      wav.bits = Word(file, body + 14, 2);
      if (wav.tag == 0xFFFE && size >= 40) {
        wav.mask = Word(file, body + 20, 4);
        const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        wav.pcmSubtype = std::memcmp(&file[body + 24], pcm, 16) == 0;
      }
    } else if (std::memcmp(&file[at], "data", 4) == 0) {
      for (size_t i = 0; i + 1 < size; i += 2) wav.samples.push_back(static_cast<int16_t>(Word(file, body + i, 2)));
    }
    at = body + size + (size & 1);
  }
  return wav;
}

// Native 16-bit samples of a reference file.
std::vector<int16_t> ReadPcm(const std::string& path) {
  const Bytes bytes = Read(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Sample frames (all channels) in which two decodes differ by more than 1/128 of full scale, and the first and
// last of them. Below that lies noise that a decoder's dither adds from wherever its generator stands.
struct Difference {
  size_t frames = 0, first = SIZE_MAX, last = 0;
};

Difference Compare(const Wav& a, const Wav& b) {
  constexpr int kTolerance = 256;
  Difference difference;
  for (size_t frame = 0; frame < std::min(a.frames(), b.frames()); ++frame) {
    bool differs = false;
    for (size_t i = frame * a.channels; i < (frame + 1) * a.channels; ++i)
      differs = differs || std::abs(a.samples[i] - b.samples[i]) > kTolerance;
    if (!differs) continue;
    ++difference.frames;
    difference.first = std::min(difference.first, frame);
    difference.last = frame;
  }
  return difference;
}

// ---- Choosing the decoder

// MPEG audio streams that another decoder's probe also claims with the same score are still MPEG audio: the tie
// goes to the decoder that decodes their first frames.
TEST(Zkdecode, TakesEachStreamForItsOwnFormat) {
  const struct {
    std::string input, decoder;
  } cases[] = {
      {OwnData("l3_22k_stereo.bin"), "mpa"}, {Data("mpa/l3_32k_tools.bin"), "mpa"},
      {Data("ac3/surround-48k.ac3"), "ac3"}, {Data("flac/verbatim.flac"), "flac"},
      {OwnData("modes.amr"), "amrnb"},  // by its #!AMR magic alone
  };
  for (const auto& c : cases) {
    const Outcome run = Zkdecode(c.input + " probe.wav");
    EXPECT_EQ(run.status, 0) << c.input << ": " << run.err;
    EXPECT_EQ(run.out.substr(0, c.decoder.size() + 1), c.decoder + ":") << c.input << ": " << run.out;
  }
}

// An AMR file decodes by itself, to the samples of an independent model decode of the same frames.
TEST(Zkdecode, DecodesAnAmrFileByItsMagic) {
  const Outcome run = Zkdecode(OwnData("modes.amr") + " amr.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Wav wav = ReadWav("amr.wav");
  EXPECT_EQ(wav.tag, 1u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.rate, 8000u);
  EXPECT_EQ(wav.samples, ReadPcm(Data("amrnb/modes-model.pcm")));
}

// ---- Damage

// One stream damaged in one way, and what it may cost: the samples of the damaged frames, and no others.
struct DamageCase {
  const char* what;
  std::string input, extension;
  size_t at;  // where the damage is
  int flip;   // a bit pattern to flip at `at`; 0: insert `junk` bytes there instead
  size_t junk;
  size_t mostDiffering;  // sample frames that may differ from the clean decode
  const char* said;      // what stderr must say
};

TEST(Zkdecode, DamageCostsOnlyTheDamagedFramesAndIsReported) {
  // AC-3: 4 sync frames of 2560 bytes, 1536 samples each; a lost frame also changes the first 256-sample block of
  // the next, which overlaps it. FLAC: frames of 192 samples, each complete in itself.
  constexpr size_t kAc3Frame = 2560, kAc3Samples = 1536 + 256, kFlacSamples = 192;
  const std::string ac3 = Data("ac3/surround-48k.ac3"), flac = Data("flac/verbatim.flac");
  const DamageCase cases[] = {
      {"a flipped bit in an AC-3 frame", ac3, ".ac3", kAc3Frame + 300, 0x10, 0, kAc3Samples,
       "byte 2560: the stream is corrupt"},
      {"a broken AC-3 sync word", ac3, ".ac3", kAc3Frame + 1, 0x04, 0, kAc3Samples, "byte 2560"},
      {"junk inside an AC-3 frame", ac3, ".ac3", kAc3Frame + 1000, 0, 700, kAc3Samples, "byte 2560"},
      {"junk between AC-3 frames", ac3, ".ac3", 2 * kAc3Frame, 0, 700, 0, "byte 5120: damaged; 700 bytes"},
      {"a flipped bit in a FLAC frame", flac, ".flac", 9000, 0x10, 0, kFlacSamples, "the stream is corrupt"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = Read(c.input);
    ASSERT_LT(c.at, stream.size());
    const Outcome clean = Zkdecode(c.input + " clean.wav");
    ASSERT_EQ(clean.status, 0) << clean.err;
    if (c.flip != 0) {
      stream[c.at] ^= c.flip;
    } else {
      Bytes junk(c.junk);
      for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
      stream.insert(stream.begin() + c.at, junk.begin(), junk.end());
    }
    Write("damaged" + c.extension, stream);
    const Outcome damaged = Zkdecode("damaged" + c.extension + " damaged.wav");
    EXPECT_EQ(damaged.status, 3) << damaged.err;
    EXPECT_NE(damaged.err.find(c.said), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("damage: 1 damaged place"), std::string::npos) << damaged.err;
    const Wav want = ReadWav("clean.wav"), got = ReadWav("damaged.wav");
    EXPECT_EQ(got.frames(), want.frames()) << "the timeline is kept";
    const Difference difference = Compare(want, got);
    EXPECT_LE(difference.frames, c.mostDiffering);
    if (difference.frames != 0) {
      EXPECT_LT(difference.last - difference.first, c.mostDiffering);
    }
  }
}

// Tags around MPEG audio frames are metadata: the decode is that of the bare frames, and no damage is reported.
// A stream cut inside its last frame says so, without calling the stream corrupt.
TEST(Zkdecode, TagsAreNotDamageAndACutEndIsNamed) {
  const Bytes frames = Read(Data("mpa/l3_44k_128k.bin"));
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};  // ID3v2 with 20 bytes of frames
  tagged.resize(30, 'i');
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  Bytes ape = {'T', 'i', 't', 'l', 'e', 0};  // an APEv2 item stands in for the tag's body; its footer counts it
  ape.resize(16, 'a');
  ape.insert(ape.end(),
             {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 48, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  ape.resize(ape.size() + 8, 0);
  Bytes id3v1 = {'T', 'A', 'G'};
  id3v1.resize(128, 'v');
  tagged.insert(tagged.end(), ape.begin(), ape.end());
  tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
  Write("tagged.mp3", tagged);
  Write("bare.mp3", frames);
  const Outcome bare = Zkdecode("bare.mp3 bare.wav"), run = Zkdecode("tagged.mp3 tagged.wav");
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWav("tagged.wav").samples, ReadWav("bare.wav").samples);

  Write("cut.mp3", Bytes(frames.begin(), frames.end() - 100));
  const Outcome cut = Zkdecode("cut.mp3 cut.wav");
  EXPECT_EQ(cut.status, 3);
  EXPECT_NE(cut.err.find("the stream ends inside a frame"), std::string::npos) << cut.err;
  EXPECT_EQ(cut.err.find("corrupt"), std::string::npos) << cut.err;
}

// ---- Output

// Normalised correlation of one channel of a decode with one of a reference, `delay` frames later in the decode.
double Correlation(const Wav& got, uint32_t channel, const std::vector<int16_t>& want, uint32_t wantChannel,
                   uint32_t wantChannels, long delay) {
  double both = 0, gotEnergy = 0, wantEnergy = 0;
  const size_t frames = std::min(want.size() / wantChannels, got.frames());
  for (size_t frame = 0; frame + delay < frames; ++frame) {
    const double g = got.samples[(frame + delay) * got.channels + channel];
    const double w = want[frame * wantChannels + wantChannel];
    both += g * w, gotEnergy += g * g, wantEnergy += w * w;
  }
  return gotEnergy == 0 || wantEnergy == 0 ? 0 : both / std::sqrt(gotEnergy * wantEnergy);
}

// A 3/2 + LFE AC-3 stream, coded L C R Ls Rs LFE, goes out as WAVE_FORMAT_EXTENSIBLE with the 5.1 mask, each
// channel where the mask's order puts it: FL FR FC LFE BL BR. Each channel of the file must match the channel of
// the encoder's input that its speaker names.
TEST(Zkdecode, FiveOneGoesOutExtensibleInTheMasksOrder) {
  const Outcome run = Zkdecode(Data("ac3/surround-48k.ac3") + " surround.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Wav wav = ReadWav("surround.wav");
  EXPECT_EQ(wav.tag, 0xFFFEu);
  EXPECT_TRUE(wav.pcmSubtype);
  EXPECT_EQ(wav.channels, 6u);
  EXPECT_EQ(wav.mask, 0x3Fu);          // front left, right, centre, LFE, back left, right
  ASSERT_EQ(wav.frames(), 4u * 1536);  // four sync frames
  const std::vector<int16_t> coded = ReadPcm(Data("ac3/surround-48k.pcm"));  // L C R Ls Rs LFE
  constexpr uint32_t kCodedChannelOf[6] = {0, 2, 1, 5, 3, 4};
  // The decoder's delay, found on the front left channel, which both orders keep first.
  long delay = 0;
  for (long tried = 0; tried <= 1024; ++tried)
    if (Correlation(wav, 0, coded, 0, 6, tried) > Correlation(wav, 0, coded, 0, 6, delay)) delay = tried;
  for (uint32_t channel = 0; channel < 6; ++channel) {
    uint32_t best = 0;
    for (uint32_t coded_channel = 1; coded_channel < 6; ++coded_channel)
      if (Correlation(wav, channel, coded, coded_channel, 6, delay) > Correlation(wav, channel, coded, best, 6, delay))
        best = coded_channel;
    EXPECT_EQ(best, kCodedChannelOf[channel]) << "file channel " << channel;
  }
}

// Mono stays mono where the decoder can write it; a mono AAC stream with parametric stereo is stereo.
TEST(Zkdecode, KeepsTheStreamsChannels) {
  const struct {
    std::string input;
    uint32_t channels;
  } cases[] = {{Data("aac/lc_mono_crc.bin"), 1}, {Data("aac/he_ps.bin"), 2}, {Data("aac/transport_adts.bin"), 2}};
  for (const auto& c : cases) {
    const Outcome run = Zkdecode("-d aac " + c.input + " channels.wav");
    ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
    const Wav wav = ReadWav("channels.wav");
    EXPECT_EQ(wav.tag, 1u) << c.input;
    EXPECT_EQ(wav.channels, c.channels) << c.input;
  }
}

// ---- The command line

TEST(Zkdecode, CommandLine) {
  const struct {
    std::string arguments;
    int status;
    const char* out;  // found in standard output
    const char* err;  // found in standard error
  } cases[] = {
      {"--help", 0, "exit status: 0 decoded cleanly", ""},
      {"--version", 0, "zkdecode 2.", ""},
      {"--list", 0, "vorbis     container  the three header packets", ""},
      {"--list", 0, "mpa        file", ""},
      {"-r abc in.mp3 out.wav", 2, "", "-r abc: not a whole number"},
      {"-c 0 in.mp3 out.wav", 2, "", "-c 0: out of range (1 to 8)"},
      {"-x in.mp3 out.wav", 2, "", "-x: no such option"},
      {"-d", 2, "", "-d needs a value"},
      {"in.mp3", 2, "", "an input and an output file are needed"},
      {"-d g726 -b 7 " + Data("g726/40k_linear.bin") + " out.wav", 1, "", "-b 7: G.726 takes 2 to 5 bits"},
      {"-d vorbis in.ogg out.wav", 1, "", "vorbis is not read from a bare file: it needs the three header"},
      {Data("mpa/l3_44k_128k.bin") + " " + Data("mpa/l3_44k_128k.bin"), 2, "", "would overwrite the input"},
      {"no-such-file.mp3 out.wav", 1, "", "cannot read no-such-file.mp3: No such file or directory"},
      {Data("mpa/l3_44k_128k.bin") + " no-such-folder/out.wav", 1, "", ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const Outcome run = Zkdecode(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.arguments << ": " << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.arguments << ": " << run.err;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zkdecode_tests COMMAND SOURCE_DIR\n");
    return 2;
  }
  command = argv[1];
  source = argv[2];
  return RUN_ALL_TESTS();
}
