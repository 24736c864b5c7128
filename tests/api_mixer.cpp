// The mixer family through the public header only: every status code in the
// order the calls check them, the version text, and mixing through
// AudMixProcess (hand-made frames, and random frames in every layout the
// order of writes allows against the mixer's model).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audproc.h"
#include "mix_model.h"

namespace {

constexpr int32_t kOk = AUDPROC_OK;

// Holds one open mixer for the length of a scope. Opening and closing are checked with EXPECT,
// since gtest's ASSERT macros return from the function and cannot be used in a constructor or
// destructor.
class Mixer {
public:
    Mixer() {
        const int params = 0;
        EXPECT_EQ(AudMixOpen(&handle_, &params), kOk);
    }
    ~Mixer() { EXPECT_EQ(AudMixClose(handle_), kOk); }
    // A copy would close the same handle twice.
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;
    AudMixInstance *get() const { return handle_; }

private:
    AudMixInstance *handle_ = nullptr;
};

// A frame of `channels` channels (0 .. channels-1) with its own buffers; the
// outputs start out filled with a pattern so that untouched bytes show.
class Frame {
public:
    // Everything random comes from the seed, so two frames built with the same arguments hold the
    // same inputs and weights; tests rely on this to compare two runs. Mode 0 has 2-byte samples,
    // other modes 4-byte ones. There is one output buffer more than there are channels, the last
    // being the total's.
    Frame(uint32_t mode, int channels, uint32_t count, uint32_t seed)
        : elem_(mode == 0 ? 2 : 4), count_(count), in_(channels), out_(channels + 1) {
        std::mt19937 rng(seed);
        for (int c = 0; c < channels; ++c) {
            in_[c].resize(elem_ * count);
            for (auto &b : in_[c])
                b = static_cast<uint8_t>(rng());
            inputs_[c] = {in_[c].data(), static_cast<uint32_t>(rng())};
            inputPtrs_[c] = &inputs_[c];
        }
        for (int c = 0; c <= channels; ++c) {
            // Sixteen bytes past the last sample keep the pattern as long as the mixer stays in
            // bounds. They also give the outputs of a frame of count 0 a real buffer to point to.
            out_[c].assign(elem_ * count + 16, 0xC3);
            if (c < channels) {
                outputs_[c] = {out_[c].data()};
                outputPtrs_[c] = &outputs_[c];
            }
        }
        total_ = {out_[channels].data()};
        // Bit c of the mask activates channel c: 3 channels give (1 << 3) - 1 = 7. For 32 channels
        // the shift would be by the full width of the type, which is undefined, so that mask is
        // written out.
        frame = {mode, inputPtrs_, channels == 32 ? 0xFFFFFFFFu : (1u << channels) - 1u, outputPtrs_, &total_, count};
    }

    // Sample k of an input or output, as a number.
    static int64_t At(const std::vector<uint8_t> &buf, size_t elem, uint32_t k) {
        // memcpy reads the sample without assuming that the byte buffer is aligned for it. There
        // is no range check, so k must be below the frame's count.
        if (elem == 2) {
            int16_t v;
            std::memcpy(&v, &buf[2 * k], 2);
            return v;
        }
        int32_t v;
        std::memcpy(&v, &buf[4 * k], 4);
        return v;
    }

    Frame(const Frame &) = delete; // the frame points into this object
    Frame &operator=(const Frame &) = delete;

    // Every sample of channel c set to one value.
    void SetInput(int c, uint32_t weight, int32_t sample) {
        inputs_[c].weight = weight;
        // Narrowing first makes the two copied bytes the right ones on either byte order.
        const int16_t narrow = static_cast<int16_t>(sample);
        const void *value = elem_ == 2 ? static_cast<const void *>(&narrow) : &sample;
        for (uint32_t k = 0; k < count_; ++k)
            std::memcpy(&in_[c][elem_ * k], value, elem_);
    }

    int64_t Total(uint32_t k) const { return At(out_.back(), elem_, k); }
    int64_t Own(int c, uint32_t k) const { return At(out_[c], elem_, k); }
    // Looks at the channels' buffers, the total's and the tails behind the samples alike, so one
    // changed byte makes it false.
    bool Untouched() const {
        for (const auto &o : out_) {
            for (uint8_t b : o) {
                if (b != 0xC3) return false;
            }
        }
        return true;
    }
    const std::vector<std::vector<uint8_t>> &outputs() const { return out_; }

    // Public so that tests can spoil a field before the call. Its pointers lead into the arrays
    // below, so a change made through it, such as inputs[2] = nullptr, alters this object.
    AudMixFrame frame;

private:
    size_t elem_;
    uint32_t count_;
    std::vector<std::vector<uint8_t>> in_, out_;
    // Room for one entry per mask bit; the pointers of channels that were not built stay null.
    AudMixInput inputs_[32] = {};
    AudMixOutput outputs_[32] = {};
    AudMixInput *inputPtrs_[32] = {};
    AudMixOutput *outputPtrs_[32] = {};
    AudMixOutput total_ = {};
};

TEST(MixApi, OpenRefusesNullArgumentsAndLeavesOutAlone) {
    const int params = 0;
    EXPECT_EQ(AudMixOpen(nullptr, &params), static_cast<int32_t>(AUDMIX_ERR_OPEN_ARG));
    // An arbitrary non-null value, compared but not dereferenced, shows whether a refused open
    // wrote to the handle.
    AudMixInstance *sentinel = reinterpret_cast<AudMixInstance *>(static_cast<uintptr_t>(0x1234560));
    AudMixInstance *handle = sentinel;
    EXPECT_EQ(AudMixOpen(&handle, nullptr), static_cast<int32_t>(AUDMIX_ERR_OPEN_ARG));
    EXPECT_EQ(handle, sentinel);
    // Any non-null params will do; nothing is read from it.
    const char garbage[3] = {'x', 'y', 'z'};
    ASSERT_EQ(AudMixOpen(&handle, garbage), kOk);
    EXPECT_NE(handle, sentinel);
    EXPECT_EQ(AudMixClose(handle), kOk);
}

TEST(MixApi, CloseOfNullIsNoError) { EXPECT_EQ(AudMixClose(nullptr), kOk); }

TEST(MixApi, StatusChecksBothArgumentsAndWritesNothing) {
    Mixer mixer;
    // The sevens must survive the accepted call as well as the refused ones.
    uint32_t status[4] = {7, 7, 7, 7};
    EXPECT_EQ(AudMixGetStatus(nullptr, status), static_cast<int32_t>(AUDMIX_ERR_STATUS_ARG));
    EXPECT_EQ(AudMixGetStatus(mixer.get(), nullptr), static_cast<int32_t>(AUDMIX_ERR_STATUS_ARG));
    EXPECT_EQ(AudMixGetStatus(mixer.get(), status), kOk);
    for (uint32_t v : status)
        EXPECT_EQ(v, 7u);
}

TEST(MixApi, VersionText) {
    char buffer[200];
    int32_t length = -5;
    struct Refused {
        char *buffer;
        int32_t size;
        int32_t *length;
    };
    // One argument is wrong at a time: 127 is one below the smallest size accepted, the negative
    // sizes would look huge if taken as unsigned, and the last two rows pass a null pointer.
    for (const Refused &r :
         {Refused{buffer, 127, &length}, Refused{buffer, -1, &length}, Refused{buffer, INT32_MIN, &length},
          Refused{nullptr, 128, &length}, Refused{buffer, 128, nullptr}}) {
        // Refilled for each case, so a stray write is blamed on the case that made it.
        std::memset(buffer, 'q', sizeof buffer);
        EXPECT_EQ(AudMixGetVersion(r.buffer, r.size, r.length), static_cast<int32_t>(AUDMIX_ERR_VERSION_ARG)) << r.size;
        EXPECT_EQ(length, -5);
        EXPECT_EQ(buffer[0], 'q');
    }
    ASSERT_EQ(AudMixGetVersion(buffer, 128, &length), kOk);
    // The length leaves out the terminator: 51 characters of prefix and 22 of time stamp.
    ASSERT_EQ(length, 73);
    const std::string text(buffer);
    ASSERT_EQ(text.size(), 73u);
    const std::string prefix = "Mixer Version: audio.mixer_v101.001, Compile time: ";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    // "Mmm dd yyyy hh:mm:ss.\n", the day right-aligned with a blank.
    const std::string stamp = text.substr(prefix.size());
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    EXPECT_EQ(months.find(stamp.substr(0, 3)) % 3, 0u) << stamp;
    EXPECT_TRUE(stamp[4] == ' ' || (stamp[4] >= '1' && stamp[4] <= '3')) << stamp;
    EXPECT_TRUE(stamp[5] >= '0' && stamp[5] <= '9') << stamp;
    // Positions in the stamp: 7 to 10 hold the year, 12 and 13 the hours, 15 and 16 the minutes,
    // 18 and 19 the seconds.
    for (size_t i : {7u, 8u, 9u, 10u, 12u, 13u, 15u, 16u, 18u, 19u})
        EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << i;
    EXPECT_EQ(stamp[3], ' ');
    EXPECT_EQ(stamp[6], ' ');
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp[14], ':');
    EXPECT_EQ(stamp[17], ':');
    EXPECT_EQ(stamp.substr(20), ".\n");
}

TEST(MixApi, ProcessChecksArgumentsThenModeThenCount) {
    Mixer mixer;
    // Valid as it stands, so the null arguments are the sole reason for the first two refusals.
    Frame f(0, 32, 2304, 1);
    EXPECT_EQ(AudMixProcess(nullptr, &f.frame, nullptr), static_cast<int32_t>(AUDMIX_ERR_NULL_ARG));
    EXPECT_EQ(AudMixProcess(mixer.get(), nullptr, nullptr), static_cast<int32_t>(AUDMIX_ERR_NULL_ARG));
    struct Refused {
        uint32_t mode;
        uint32_t count;
        uint32_t code;
    };
    // In the first row the count of 5000 is too large as well, and the mode's code wins. 2305 is
    // one above the limit, and 4294967295 would slip through as -1 if the count were compared as
    // signed.
    for (const Refused &r : {Refused{2, 5000, AUDMIX_ERR_MODE}, Refused{0xFFFFFFFFu, 3, AUDMIX_ERR_MODE},
                             Refused{0, 2305, AUDMIX_ERR_COUNT16}, Refused{0, 4294967295u, AUDMIX_ERR_COUNT16},
                             Refused{1, 2305, AUDMIX_ERR_COUNT32}, Refused{1, 4294967295u, AUDMIX_ERR_COUNT32}}) {
        f.frame.mode = r.mode;
        f.frame.count = r.count;
        EXPECT_EQ(AudMixProcess(mixer.get(), &f.frame, nullptr), static_cast<int32_t>(r.code))
            << r.mode << " " << r.count;
        EXPECT_TRUE(f.Untouched()) << r.mode << " " << r.count;
    }
    // The largest frame, all 32 channels at 2304 samples, is accepted in both modes.
    for (uint32_t mode : {0u, 1u}) {
        Frame full(mode, 32, 2304, 2);
        EXPECT_EQ(AudMixProcess(mixer.get(), &full.frame, nullptr), kOk);
    }
}

// A null pointer that the frame is read through is refused with the
// null-argument code and nothing written; what the frame does not read may be
// null, and then the frame mixes as `same` does without the nulls.  Channels
// 0 to 2 are active; count 0 reads no samples.
TEST(MixApi, NullPointersInTheFrame) {
    Mixer mixer;
    using Spoil = void (*)(AudMixFrame &);
    struct Case {
        const char *what;
        uint32_t count;
        Spoil spoil;
        // Holds for counts within the limit. For a larger count the loop below works out the code
        // itself, as it differs between the modes.
        uint32_t code;
        Spoil same; // accepted frames: the frame without the nulls
    };
    const uint32_t kNull = AUDMIX_ERR_NULL_ARG;
    const Spoil nothing = [](AudMixFrame &) {};
    const Case cases[] = {
        {"total", 17, [](AudMixFrame &f) { f.total = nullptr; }, kNull, nullptr},
        {"total at count 0", 0, [](AudMixFrame &f) { f.total = nullptr; }, kNull, nullptr},
        {"total's samples", 17, [](AudMixFrame &f) { f.total->samples = nullptr; }, kNull, nullptr},
        {"inputs array", 17, [](AudMixFrame &f) { f.inputs = nullptr; }, kNull, nullptr},
        {"outputs array", 17, [](AudMixFrame &f) { f.outputs = nullptr; }, kNull, nullptr},
        {"inputs[2]", 17, [](AudMixFrame &f) { f.inputs[2] = nullptr; }, kNull, nullptr},
        {"outputs[2]", 1, [](AudMixFrame &f) { f.outputs[2] = nullptr; }, kNull, nullptr},
        {"inputs[2] at count 0", 0, [](AudMixFrame &f) { f.inputs[2] = nullptr; }, kNull, nullptr},
        {"inputs[0]'s samples", 17, [](AudMixFrame &f) { f.inputs[0]->samples = nullptr; }, kNull, nullptr},
        {"outputs[2]'s samples", 17, [](AudMixFrame &f) { f.outputs[2]->samples = nullptr; }, kNull, nullptr},
        {"total, count refused first", 2305, [](AudMixFrame &f) { f.total = nullptr; }, 0, nullptr},
        {"total, mode refused first", 17,
         [](AudMixFrame &f) {
             f.mode = 2;
             f.total = nullptr;
         },
         AUDMIX_ERR_MODE, nullptr},
        {"inactive channels' entries", 17,
         [](AudMixFrame &f) {
             f.inputs[3] = nullptr;
             f.outputs[31] = nullptr;
         },
         0, nothing},
        {"both arrays, no channel active", 17,
         [](AudMixFrame &f) {
             // With no bit set in the mask neither array is read. The total is still written,
             // which the check for changed outputs below demands.
             f.activeMask = 0;
             f.inputs = nullptr;
             f.outputs = nullptr;
         },
         0, [](AudMixFrame &f) { f.activeMask = 0; }},
        {"every samples pointer at count 0", 0,
         [](AudMixFrame &f) {
             // At count 0 the sample pointers may be null, but the records that hold them may not:
             // the rows above with a null total or a null inputs[2] at count 0 are refused.
             f.total->samples = nullptr;
             for (int c = 0; c < 3; ++c)
                 f.inputs[c]->samples = f.outputs[c]->samples = nullptr;
         },
         0, nothing},
    };
    for (uint32_t mode : {0u, 1u}) {
        for (const Case &c : cases) {
            // Built anew for each case, because spoil writes into it.
            Frame f(mode, 3, c.count, 5);
            c.spoil(f.frame);
            // The count is tested before the pointers, so 2305 with a null total gives the count's
            // code for the mode.
            const uint32_t want = c.count > AUDMIX_MAX_COUNT ? (mode == 0 ? AUDMIX_ERR_COUNT16 : AUDMIX_ERR_COUNT32)
                                                             : c.code;
            EXPECT_EQ(AudMixProcess(mixer.get(), &f.frame, nullptr), static_cast<int32_t>(want))
                << "mode " << mode << ", null " << c.what;
            if (want != 0 || c.count == 0) {
                EXPECT_TRUE(f.Untouched()) << "mode " << mode << ", null " << c.what;
            } else {
                // The same seed gives the same inputs and weights. The outputs are then compared
                // whole, tails included.
                Frame same(mode, 3, c.count, 5);
                c.same(same.frame);
                ASSERT_EQ(AudMixProcess(mixer.get(), &same.frame, nullptr), 0);
                EXPECT_FALSE(f.Untouched()) << "mode " << mode << ", null " << c.what;
                EXPECT_EQ(f.outputs(), same.outputs()) << "mode " << mode << ", null " << c.what;
            }
        }
    }
}

TEST(MixApi, MixesAndLeavesOwnContributionOut) {
    Mixer mixer;
    // A weight of 256 means one, and just its low 16 bits count, as a signed number. Channel 1
    // adds -300 * 512 / 256 = -600 and channel 2 adds 64 * -128 / 256 = -32, so the total is 1000
    // - 600 - 32 = 368. A channel's own output is the total less its own part: channel 1 gets 368
    // + 600 = 968. The count of 961 is odd, which leaves a remainder to a loop that works in
    // blocks.
    Frame f0(0, 3, 961, 3);
    f0.SetInput(0, 256, 1000);
    f0.SetInput(1, 0xABCD0200, -300); // weight 512
    f0.SetInput(2, 0x0000FF80, 64);   // weight -128
    int reserved = 0;
    ASSERT_EQ(AudMixProcess(mixer.get(), &f0.frame, &reserved), kOk);
    for (uint32_t k = 0; k < 961; ++k) {
        ASSERT_EQ(f0.Total(k), 1000 - 600 - 32);
        ASSERT_EQ(f0.Own(0, k), -632);
        ASSERT_EQ(f0.Own(1, k), 1000 - 32);
        ASSERT_EQ(f0.Own(2, k), 400);
    }
    // Mode 1 ignores the weights: both are 0 and the samples still count in full. The sum of
    // 3000000000 is clipped to INT32_MAX in the total, but the own outputs come from the unclipped
    // sum. Taking channel 0 from the clipped one would give 147483647 instead of 1000000000.
    Frame f1(1, 2, 15, 4);
    f1.SetInput(0, 0, 2000000000);
    f1.SetInput(1, 0, 1000000000);
    ASSERT_EQ(AudMixProcess(mixer.get(), &f1.frame, nullptr), kOk);
    for (uint32_t k = 0; k < 15; ++k) {
        ASSERT_EQ(f1.Total(k), INT32_MAX);
        ASSERT_EQ(f1.Own(0, k), 1000000000);
        ASSERT_EQ(f1.Own(1, k), 2000000000);
    }
}

TEST(MixApi, OneInstanceAlternatingModesMatchesFreshInstances) {
    Mixer shared;
    struct Step {
        uint32_t mode;
        int channels;
        uint32_t count;
    };
    uint32_t seed = 10;
    // Modes alternate and wide frames are followed by narrower ones, so sums left behind by an
    // earlier call of the shared instance would show against the fresh one.
    for (const Step &s : {Step{0, 32, 960}, Step{1, 5, 37}, Step{0, 7, 2304}, Step{1, 32, 2304}, Step{0, 1, 3}}) {
        Frame a(s.mode, s.channels, s.count, seed);
        Frame b(s.mode, s.channels, s.count, seed);
        ++seed;
        Mixer fresh;
        ASSERT_EQ(AudMixProcess(shared.get(), &a.frame, nullptr), kOk);
        ASSERT_EQ(AudMixProcess(fresh.get(), &b.frame, nullptr), kOk);
        EXPECT_EQ(a.outputs(), b.outputs()) << s.mode << " " << s.count;
        EXPECT_FALSE(a.Untouched());
    }
}

// Whatever tier the dispatch installed: separate buffers, in-place channels
// and the other allowed overlaps, every mode, against the model.
TEST(MixApi, ProcessMatchesTheModelInEveryAllowedLayout) {
    Mixer mixer;
    std::mt19937 rng(20);
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t mode = static_cast<uint32_t>(trial % 2);
        // The small counts lie around 16 and its multiples, where a loop in blocks passes to its
        // remainder; 2304 is the limit. The last entry is drawn in each trial, whether it is
        // chosen or not.
        const uint32_t counts[] = {0, 1, 15, 16, 17, 33, 79, 960, 2304, static_cast<uint32_t>(rng() % 2305)};
        // One trial in three has all 32 channels active, which a random mask would hardly ever
        // give.
        const uint32_t mask = trial % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        audtest::MixLayoutBuilder b(rng, mode, mask, counts[rng() % 10]);
        if (trial % 4 == 0) {
            b.PlaceSeparate();
        } else {
            b.PlaceOverlapping(trial % 4 == 1 ? audtest::MixLayoutBuilder::Inputs::kAll
                                              : audtest::MixLayoutBuilder::Inputs::kSome);
        }
        b.Fill();
        int32_t status = -1;
        // The mixer works on a copy, so the builder's layout still has its inputs when the model
        // reads them afterwards; in overlapping layouts the mix can overwrite some.
        const std::vector<uint8_t> got = audtest::MixOnCopy(
            b.layout(), [&](const AudMixFrame &frame) { return AudMixProcess(mixer.get(), &frame, nullptr); }, &status);
        ASSERT_EQ(status, kOk) << trial;
        ASSERT_EQ(got, audtest::MixModel(b.layout())) << "trial " << trial;
    }
}

} // namespace
