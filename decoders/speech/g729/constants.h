// The G.729 decoder's short constant tables: the gain code book's first stage and index maps, the energy
// predictor, and the silence frames' gain table, code book maps and predictor complement.
#pragma once

#include <cstdint>

namespace zkaudec::g729 {

// Pitch gain (Q14) and code gain factor (Q13).
inline constexpr int16_t kGainStage1[8][2] = {{1, 1516},    {1551, 2425}, {1831, 5022}, {57, 5404},
                                              {1921, 9291}, {3242, 9949}, {356, 14756}, {2678, 27162}};
inline constexpr int16_t kGainMap1[8] = {5, 1, 7, 4, 2, 0, 6, 3};
inline constexpr int16_t kGainMap2[16] = {2, 14, 3, 13, 0, 15, 1, 12, 6, 10, 7, 9, 4, 11, 5, 8};
inline constexpr int16_t kEnergyPredictor[4] = {5571, 4751, 2785, 1556};  // Q13

inline constexpr int16_t kSidGain[32] = {2,    5,    8,    13,   20,   32,   50,   64,    80,    101,  127,
                                         160,  201,  253,  318,  401,  505,  635,  800,   1007,  1268, 1596,
                                         2010, 2530, 3185, 4009, 5048, 6355, 8000, 10071, 12679, 15962};
// Rows of the first-stage and second-stage LSF code books that a SID frame's indices select.
inline constexpr int16_t kSidMap1[32] = {96, 52,  20, 54,  86, 114, 82, 68,  36, 121, 48, 92,  18,  120, 94,  124,
                                         50, 125, 4,  100, 28, 76,  12, 117, 81, 22,  90, 116, 127, 21,  108, 66};
inline constexpr int16_t kSidMap2[2][16] = {{31, 21, 9, 3, 10, 2, 19, 26, 4, 3, 11, 29, 15, 27, 21, 12},
                                            {16, 1, 0, 0, 8, 25, 22, 20, 19, 23, 20, 31, 4, 31, 20, 31}};
inline constexpr int16_t kNoiseComplement[2][10] = {
    {7798, 8447, 8205, 8293, 8126, 8477, 8447, 8703, 9043, 8604},
    {10514, 12402, 12833, 11914, 11447, 11670, 11132, 11311, 11844, 11447}};

inline constexpr int16_t kInitialLsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
inline constexpr int16_t kInitialSidLsp[10] = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
inline constexpr int16_t kResetLsf[10] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};

}  // namespace zkaudec::g729
