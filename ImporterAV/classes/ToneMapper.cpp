#include "ImporterAV/classes/ToneMapper.h"

#include <algorithm>
#include <cmath>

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
}

bool ToneMapper::isFor(const ColourDescription& colour) const {
    const auto dynamic = colour.dynamic();
    return dynamic == dynamic_ && colour.wideGamut() == wideGamut_ &&
           (dynamic == ColourDescription::Dynamic::HLG ? kHLGDisplayPeak
                                                       : colour.peakLuminance()) == peak_;
}

void ToneMapper::convert(const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, std::uint8_t* to, std::size_t pixels) const {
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
    for (std::size_t p = 0; p < pixels; ++p, to += 3) {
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

}  // namespace reelkeep
