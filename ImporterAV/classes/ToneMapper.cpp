#include "ImporterAV/classes/ToneMapper.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define REELKEEP_TONE_MAPPER_AVX2 1
#endif

namespace reelkeep {

namespace {

// SMPTE ST 2084 (PQ).
constexpr double kPQm1 = 2610.0 / 16384.0;
constexpr double kPQm2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPQc1 = 3424.0 / 4096.0;
constexpr double kPQc2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPQc3 = 2392.0 / 4096.0 * 32.0;
constexpr double kPQPeak = 10000.0;  // cd/m² at a signal of 1

// cd/m² of a PQ signal in 0 ... 1.
double pqToNits(double signal) {
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kPQm2);
    return kPQPeak * std::pow(std::max(p - kPQc1, 0.0) / (kPQc2 - kPQc3 * p), 1.0 / kPQm1);
}

double nitsToPQ(double nits) {
    const double y = std::pow(std::clamp(nits / kPQPeak, 0.0, 1.0), kPQm1);
    return std::pow((kPQc1 + kPQc2 * y) / (1.0 + kPQc3 * y), kPQm2);
}

// ARIB STD-B67 (HLG): scene light in 0 ... 1 of a signal.
double hlgToScene(double signal) {
    constexpr double a = 0.17883277;
    constexpr double b = 1.0 - 4.0 * a;
    const double c = 0.5 - a * std::log(4.0 * a);
    signal = std::clamp(signal, 0.0, 1.0);
    return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - c) / a) + b) / 12.0;
}

// An SDR display's transfer, BT.1886's (a power of 2.4 from black at 0), and its inverse: what
// a display does to a BT.709 signal, so that the mapping is the one a viewer sees.
constexpr double kDisplayGamma = 2.4;
double linearToDisplay(double light) {
    return std::pow(std::clamp(light, 0.0, 1.0), 1.0 / kDisplayGamma);
}
double displayToLinear(double signal) {
    return std::pow(std::clamp(signal, 0.0, 1.0), kDisplayGamma);
}

// The HLG reference display: 1000 cd/m², system gamma 1.2 (ITU-R BT.2100).
constexpr double kHLGDisplayPeak = 1000.0;
constexpr double kHLGSystemGamma = 1.2;
// SDR white, and the unit of linear light here: 1.0 is 100 cd/m².
constexpr double kSDRWhite = 100.0;

// The EETF of ITU-R BT.2390 from a display of peak cd/m² to one of kSDRWhite, black at 0.
double eetf(double nits, double peak) {
    const double peakSignal = nitsToPQ(peak);
    const double e1 = nitsToPQ(nits) / peakSignal;
    const double maxLuminance = nitsToPQ(kSDRWhite) / peakSignal;
    const double knee = 1.5 * maxLuminance - 0.5;
    double e2 = e1;
    if (knee < 1.0 && e1 > knee) {
        const double t = (e1 - knee) / (1.0 - knee);
        const double t2 = t * t;
        const double t3 = t2 * t;
        e2 = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1.0 - knee) +
             (-2 * t3 + 3 * t2) * maxLuminance;
    }
    return pqToNits(e2 * peakSignal);
}

constexpr float kFromBT2020[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                     {-0.124550f, 1.132900f, -0.008349f},
                                     {-0.018151f, -0.100579f, 1.118730f}};

}  // namespace

bool ToneMapper::isNeeded(const ColourDescription& colour) {
    return colour.dynamic() != ColourDescription::Dynamic::SDR || colour.wideGamut();
}

ToneMapper::ToneMapper(const ColourDescription& colour)
    : dynamic_(colour.dynamic()),
      wideGamut_(colour.wideGamut()),
      peak_(dynamic_ == ColourDescription::Dynamic::HLG ? kHLGDisplayPeak
                                                        : colour.peakLuminance()) {
    using Dynamic = ColourDescription::Dynamic;
    const double last = static_cast<double>(kTable - 1);
    maximum_ = dynamic_ == Dynamic::SDR ? 1.0f : static_cast<float>(peak_ / kSDRWhite);
    for (std::size_t i = 0; i < kTable; ++i) {
        const double x = static_cast<double>(i) / last;
        switch (dynamic_) {
            case Dynamic::PQ:
                toLinear_[i] = static_cast<float>(pqToNits(x) / kSDRWhite);
                break;
            case Dynamic::HLG:
                // Scene light, then the display's OOTF channel by channel (see the header).
                toLinear_[i] = static_cast<float>(kHLGDisplayPeak / kSDRWhite *
                                                  std::pow(hlgToScene(x), kHLGSystemGamma));
                break;
            case Dynamic::SDR:
                toLinear_[i] = static_cast<float>(displayToLinear(x));
                break;
        }
        // The gain that brings a largest channel of x² x maximum_ to the curve.
        const double m = x * x * maximum_;
        gain_[i] = dynamic_ == Dynamic::SDR || m <= 0.0
                       ? 1.0f
                       : static_cast<float>(eetf(m * kSDRWhite, peak_) / kSDRWhite / m);
        toOutput_[i] = static_cast<std::uint8_t>(std::lround(255.0 * linearToDisplay(x)));
    }
#ifdef REELKEEP_TONE_MAPPER_AVX2
    eights_ = __builtin_cpu_supports("avx2");
#endif
}

bool ToneMapper::isFor(const ColourDescription& colour) const {
    const auto dynamic = colour.dynamic();
    return dynamic == dynamic_ && colour.wideGamut() == wideGamut_ &&
           (dynamic == ColourDescription::Dynamic::HLG ? kHLGDisplayPeak
                                                       : colour.peakLuminance()) == peak_;
}

void ToneMapper::convert(const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, std::uint8_t* to, std::size_t pixels) const {
    const std::size_t done = eights_ ? convertEights(red, green, blue, to, pixels) : 0;
    convertEach(red, green, blue, to, done, pixels);
}

void ToneMapper::convertEach(const std::uint16_t* red, const std::uint16_t* green,
                             const std::uint16_t* blue, std::uint8_t* to, std::size_t first,
                             std::size_t pixels) const {
    const float last = static_cast<float>(kTable - 1);
    // Bounded with comparisons the compiler makes minss and maxss, then truncated.
    const auto index = [last](float x) {
        x = x > 0.0f ? x : 0.0f;
        x = x < 1.0f ? x : 1.0f;
        return static_cast<std::size_t>(x * last + 0.5f);
    };
    const auto least3 = [](float a, float b, float c) {
        const float ab = a < b ? a : b;
        return ab < c ? ab : c;
    };
    const auto most3 = [](float a, float b, float c) {
        const float ab = a > b ? a : b;
        return ab > c ? ab : c;
    };
    to += first * 3;
    for (std::size_t p = first; p < pixels; ++p, to += 3) {
        float r = toLinear_[red[p] >> 4];
        float g = toLinear_[green[p] >> 4];
        float b = toLinear_[blue[p] >> 4];
        if (wideGamut_) {
            const float r2 = kFromBT2020[0][0] * r + kFromBT2020[0][1] * g + kFromBT2020[0][2] * b;
            const float g2 = kFromBT2020[1][0] * r + kFromBT2020[1][1] * g + kFromBT2020[1][2] * b;
            const float b2 = kFromBT2020[2][0] * r + kFromBT2020[2][1] * g + kFromBT2020[2][2] * b;
            r = r2;
            g = g2;
            b = b2;
            // Outside BT.709: towards the grey of the same luminance, just far enough.
            if (const float least = least3(r, g, b); least < 0.0f) {
                const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
                if (y <= 0.0f) {
                    r = g = b = 0.0f;
                } else {
                    const float t = y / (y - least);
                    r = y + (r - y) * t;
                    g = y + (g - y) * t;
                    b = y + (b - y) * t;
                }
            }
        }
        const float most = most3(r, g, b);
        float gain = 1.0f;
        if (most >= maximum_)
            gain = most > 0.0f ? 1.0f / most : 1.0f;  // the curve's end: the display's peak
        else if (most > 0.0f)
            gain = gain_[index(std::sqrt(most / maximum_))];
        to[0] = toOutput_[index(r * gain)];
        to[1] = toOutput_[index(g * gain)];
        to[2] = toOutput_[index(b * gain)];
    }
}

#ifdef REELKEEP_TONE_MAPPER_AVX2

namespace {

// The scalar path's operations on eight floats: the comparisons of minss and maxss (the second
// operand where the first does not win) and truncation.
[[gnu::target("avx2")]] inline __m256i tableIndex(__m256 x) {
    x = _mm256_max_ps(x, _mm256_setzero_ps());
    x = _mm256_min_ps(x, _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(
        _mm256_mul_ps(x, _mm256_set1_ps(static_cast<float>(4096 - 1))), _mm256_set1_ps(0.5f)));
}

[[gnu::target("avx2")]] inline __m256 samples(const float* table, const std::uint16_t* from) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    return _mm256_i32gather_ps(table, _mm256_srli_epi32(_mm256_cvtepu16_epi32(raw), 4), 4);
}

[[gnu::target("avx2")]] inline __m256 row(const float (&m)[3], __m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[0]), r),
                                       _mm256_mul_ps(_mm256_set1_ps(m[1]), g)),
                         _mm256_mul_ps(_mm256_set1_ps(m[2]), b));
}

// A channel outside BT.709 moved towards the grey y by t, or black where y is not lit.
[[gnu::target("avx2")]] inline __m256 towardsGrey(__m256 c, __m256 y, __m256 t, __m256 lit,
                                                  __m256 outside) {
    const __m256 moved = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(c, y), t));
    return _mm256_blendv_ps(c, _mm256_and_ps(lit, moved), outside);
}

[[gnu::target("avx2")]] inline __m256i output(const std::uint8_t* table, __m256 light) {
    const __m256i four =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), tableIndex(light), 1);
    return _mm256_and_si256(four, _mm256_set1_epi32(0xff));
}

}  // namespace

// Ten pixels must be left for each eight: the last store writes sixteen bytes where the eight
// pixels take twenty-four from the twelfth.
[[gnu::target("avx2")]] std::size_t ToneMapper::convertEights(const std::uint16_t* red,
                                                              const std::uint16_t* green,
                                                              const std::uint16_t* blue,
                                                              std::uint8_t* to,
                                                              std::size_t pixels) const {
    static_assert(kTable == 4096, "tableIndex's scale");
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 maximum = _mm256_set1_ps(maximum_);
    constexpr float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};
    // Each 128-bit half holds four pixels as 0BGR words; their first three bytes, packed.
    const __m256i packed = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t p = 0;
    for (; p + 10 <= pixels; p += 8, to += 24) {
        __m256 r = samples(toLinear_.data(), red + p);
        __m256 g = samples(toLinear_.data(), green + p);
        __m256 b = samples(toLinear_.data(), blue + p);
        if (wideGamut_) {
            const __m256 r2 = row(kFromBT2020[0], r, g, b);
            const __m256 g2 = row(kFromBT2020[1], r, g, b);
            const __m256 b2 = row(kFromBT2020[2], r, g, b);
            r = r2;
            g = g2;
            b = b2;
            const __m256 least = _mm256_min_ps(_mm256_min_ps(r, g), b);
            const __m256 outside = _mm256_cmp_ps(least, zero, _CMP_LT_OQ);
            if (_mm256_movemask_ps(outside) != 0) {
                const __m256 y = row(kLuma, r, g, b);
                const __m256 t = _mm256_div_ps(y, _mm256_sub_ps(y, least));
                const __m256 lit = _mm256_cmp_ps(y, zero, _CMP_GT_OQ);  // else black
                r = towardsGrey(r, y, t, lit, outside);
                g = towardsGrey(g, y, t, lit, outside);
                b = towardsGrey(b, y, t, lit, outside);
            }
        }
        const __m256 most = _mm256_max_ps(_mm256_max_ps(r, g), b);
        // Below black (most 0), a gain of 1; at or beyond the peak, 1 / most; between, the
        // curve's (whose index bounds the square root of a negative, NaN, to 0).
        const __m256 curve = _mm256_i32gather_ps(
            gain_.data(), tableIndex(_mm256_sqrt_ps(_mm256_div_ps(most, maximum))), 4);
        __m256 gain = _mm256_blendv_ps(one, curve, _mm256_cmp_ps(most, zero, _CMP_GT_OQ));
        gain = _mm256_blendv_ps(gain, _mm256_div_ps(one, most),
                                _mm256_cmp_ps(most, maximum, _CMP_GE_OQ));
        const __m256i words = _mm256_or_si256(
            output(toOutput_.data(), _mm256_mul_ps(r, gain)),
            _mm256_or_si256(
                _mm256_slli_epi32(output(toOutput_.data(), _mm256_mul_ps(g, gain)), 8),
                _mm256_slli_epi32(output(toOutput_.data(), _mm256_mul_ps(b, gain)), 16)));
        const __m256i bytes = _mm256_shuffle_epi8(words, packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm256_extracti128_si256(bytes, 1));
    }
    return p;
}

#else

std::size_t ToneMapper::convertEights(const std::uint16_t*, const std::uint16_t*,
                                      const std::uint16_t*, std::uint8_t*, std::size_t) const {
    return 0;
}

#endif

}  // namespace reelkeep
