/*
 * Distorts at eight times the sample rate through one of four curves, with level compensation, a
 * DC blocker, a tone shelf and a dry/wet mix. process steps the controls, then processChannel
 * upsamples through three halfband stages, shapes, and comes back down through three more. Shaping
 * averages the curve between successive inputs by way of its antiderivative, in closed form for
 * types 0 and 2 and from tables for 1 and 3. The tables are shared statics that prepare makes sure
 * exist, so process need not build them; the ramp fields carry each call's end values to the next.
 */
#include "engine/fx/Drive.h"
#include "engine/fx/FxMath.h"
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mvx::fx
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kFoldScale = 7.853981633974483;
// The values of u / sqrt(u^2 + 1) and of its slope at u = 0.12, so that tapeCurve passes through 0
// with slope 1.
constexpr double kTapeOffset = 0.11914522061843064;
constexpr double kTapeSlope = 0.97878237232543586;

// The 0.35 shift makes the two halves clip differently; subtracting t and dividing by the slope 1
// - t^2 restores zero at zero and unit gain for small signals.
double tubeCurve(double x)
{
    const double t = std::tanh(0.35);
    return (std::tanh(x + 0.35) - t) / (1.0 - t * t);
}

double foldCurve(double x) { return std::sin(kFoldScale * std::tanh(x / kFoldScale)); }

double clipCurve(double x)
{
    const double m = std::abs(x);
    if (m <= 0.85)
        return x;
    // A parabola joins the straight part to the flat top without a corner: 1.0 gives 0.9625, and
    // at 1.15 the value is 1 with slope 0.
    const double y = m < 1.15 ? m - (m - 0.85) * (m - 0.85) / 0.6 : 1.0;
    return x < 0.0 ? -y : y;
}

// Exact antiderivative of clipCurve, even in x. The constants make the pieces meet: 0.36125 is
// 0.85^2 / 2, and 0.64625 is the middle piece at 1.15.
double clipIntegral(double x)
{
    const double m = std::abs(x);
    if (m <= 0.85)
        return x * x / 2.0;
    if (m < 1.15)
    {
        const double t = m - 0.85;
        return 0.36125 + 0.85 * t + t * t / 2.0 - t * t * t / 1.8;
    }
    return 0.64625 + (m - 1.15);
}

double tapeCurve(double x)
{
    const double u = x + 0.12;
    return (u / std::sqrt(u * u + 1.0) - kTapeOffset) / kTapeSlope;
}

// Tabulates f and its integral at count + 1 points over -xMax to xMax. The integral is zero at the
// middle entry and summed outwards, by eight-point Gauss quadrature on each segment, so entries
// near the middle stay small and lose little precision when subtracted.
std::unique_ptr<Drive::AdaaTable> buildTable(double xMax, double (*f)(double))
{
    auto t = std::make_unique<Drive::AdaaTable>();
    t->xMax = xMax;
    t->count = (int32_t) std::lround(2.0 * xMax / t->step);
    t->integral.assign((size_t) t->count + 1, 0.0);
    t->values.assign((size_t) t->count + 1, 0.0);
    for (int i = 0; i <= t->count; ++i)
        t->values[(size_t) i] = f(i * t->step - xMax);
    static const double nodes[4] = { 0.1834346424956498, 0.525532409916329, 0.7966664774136267, 0.9602898564975363 };
    static const double weights[4] = { 0.362683783378362, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763 };
    auto quad = [&](double a, double b) {
        const double c = 0.5 * (a + b), h = 0.5 * (b - a);
        double s = 0.0;
        for (int i = 0; i < 4; ++i)
            s += weights[i] * (f(c - h * nodes[i]) + f(c + h * nodes[i]));
        return s * h;
    };
    const int mid = t->count / 2;
    for (int i = mid; i < t->count; ++i)
        t->integral[(size_t) i + 1] = t->integral[(size_t) i] + quad(i * t->step - xMax, (i + 1) * t->step - xMax);
    for (int i = mid; i > 0; --i)
        t->integral[(size_t) i - 1] = t->integral[(size_t) i] - quad((i - 1) * t->step - xMax, i * t->step - xMax);
    return t;
}
} // namespace

// ---- halfband design and stages ----

HalfbandCoefs HalfbandCoefs::design(double transition, double attenuationDb)
{
    HalfbandCoefs h;
    const double tb = std::clamp(transition, 0.0001, 0.4999);
    // Elliptic halfband design: k is the selectivity from the transition width, q the nome from
    // its power series, and the order is the smallest odd one, within 3 to 33, estimated to reach
    // the attenuation.
    double k = std::tan((1.0 - 2.0 * tb) * kPi / 4.0);
    k *= k;
    const double r = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - r) / (1.0 + r);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const double p = std::pow(10.0, -attenuationDb / 10.0);
    const double a = p / (1.0 - p);
    int order = (int) std::ceil(std::log(a * a / 16.0) / std::log(q));
    order |= 1;
    if (order < 4)
        order = 3;
    order = std::min(order, 33);
    // An odd order gives (order - 1) / 2 allpass coefficients: an estimate of 8 becomes order 9
    // and 4 coefficients; the limit of 33 gives 16.
    h.count = (order - 1) / 2;
    for (int c = 1; c <= h.count; ++c)
    {
        double num = 0.0;
        for (int i = 0; i <= 63; ++i)
        {
            const double term = std::pow(q, (double) i * (i + 1)) * std::sin((2 * i + 1) * c * kPi / order);
            num += (i & 1) ? -term : term;
            if (std::abs(term) < 1e-100)
                break;
        }
        num *= std::pow(q, 0.25);
        double den = 0.5;
        for (int i = 1; i <= 63; ++i)
        {
            const double term = std::pow(q, (double) i * i) * std::cos(2.0 * i * c * kPi / order);
            den += (i & 1) ? -term : term;
            if (std::abs(term) < 1e-100)
                break;
        }
        const double ww = (num / den) * (num / den);
        const double x = std::sqrt((1.0 - ww * k) * (1.0 - ww / k)) / (1.0 + ww);
        h.coefs[c - 1] = (float) ((1.0 - x) / (1.0 + x));
    }
    const double y = std::pow(q, order / 2.0);
    h.attenuationDb = -10.0 * std::log10(4.0 * y / (1.0 + 4.0 * y));
    return h;
}

void HalfbandStage::clear()
{
    std::fill(std::begin(x), std::end(x), 0.0f);
    std::fill(std::begin(y), std::end(y), 0.0f);
}

// Even coefficients filter a and odd ones b, each as a first-order allpass at the lower rate; x
// and y keep the previous input and output of each section, so samples must arrive in time order.
void HalfbandStage::chain(float& a, float& b) noexcept
{
    for (int j = 0; j < coefs.count; ++j)
    {
        float& w = (j & 1) ? b : a;
        const float out = (w - y[j]) * coefs.coefs[j] + x[j];
        x[j] = w;
        y[j] = out;
        w = out;
    }
}

void HalfbandStage::up(float s, float& first, float& second)
{
    float a = s, b = s;
    chain(a, b);
    first = a;
    second = b;
}

// The later sample takes path a and the earlier path b; halving the sum keeps a constant signal's
// level.
float HalfbandStage::down(float s0, float s1)
{
    float a = s1, b = s0;
    chain(a, b);
    return 0.5f * (a + b);
}

// ---- curve tables ----

Drive::AdaaTable::~AdaaTable()
{
    std::vector<double>().swap(integral);
    std::vector<double>().swap(values);
}

int Drive::AdaaTable::segment(double x) const
{
    if (x < -xMax)
        return -1;
    if (x >= xMax)
        return count;
    // Rounding just below xMax could give count, which has no right-hand neighbour.
    return std::min(count - 1, (int) ((x + xMax) * invStep));
}

// Beyond the table the curve is held at its end value, so the integral continues as a straight
// line. Inside, a cubic matches the integral and the curve at both ends of the segment.
double Drive::AdaaTable::antiderivative(double x) const
{
    const int s = segment(x);
    if (s < 0)
        return integral[0] + (x + xMax) * values[0];
    if (s >= count)
        return integral[(size_t) count] + (x - xMax) * values[(size_t) count];
    const double t = (x - (s * step - xMax)) * invStep;
    const double f0 = integral[(size_t) s], f1 = integral[(size_t) s + 1];
    const double d0 = values[(size_t) s] * step, d1 = values[(size_t) s + 1] * step;
    return f0 + d0 * t + (3.0 * (f1 - f0) - 2.0 * d0 - d1) * t * t + (2.0 * (f0 - f1) + d0 + d1) * t * t * t;
}

// Mean of the curve from a to b within one segment. The division by b - a is carried out on the
// cubic's terms beforehand, so a == b works and gives the curve at that point.
double Drive::AdaaTable::avgSegment(int s, double a, double b) const
{
    if (s < 0)
        return values[0];
    if (s >= count)
        return values[(size_t) count];
    const double x0 = s * step - xMax;
    const double t0 = (a - x0) * invStep, t1 = (b - x0) * invStep;
    const double f0 = integral[(size_t) s], f1 = integral[(size_t) s + 1];
    const double d0 = values[(size_t) s] * step, d1 = values[(size_t) s + 1] * step;
    const double c2 = 3.0 * (f1 - f0) - 2.0 * d0 - d1;
    const double c3 = 2.0 * (f0 - f1) + d0 + d1;
    return invStep * (d0 + c2 * (t0 + t1) + c3 * (t0 * t0 + t0 * t1 + t1 * t1));
}

// Mean of the curve between two inputs. Neighbouring segments are split at their shared edge and
// weighted by length, as the two inputs can lie arbitrarily close across it; from two segments
// apart the difference is large enough to divide by directly.
double Drive::AdaaTable::avg(double x1, double x0) const
{
    const int s1 = segment(x1), s0 = segment(x0);
    if (s1 == s0)
        return avgSegment(s0, x0, x1);
    if (std::abs(s1 - s0) == 1)
    {
        const int hi = std::max(s0, s1);
        const double d = hi * step - xMax;
        const double w = (d - x0) / (x1 - x0);
        return w * avgSegment(s0, x0, d) + (1.0 - w) * avgSegment(s1, d, x1);
    }
    return (antiderivative(x1) - antiderivative(x0)) / (x1 - x0);
}

const Drive::AdaaTable& Drive::tableFor(int type)
{
    static const std::unique_ptr<AdaaTable> tube = buildTable(24.0, tubeCurve);
    static const std::unique_ptr<AdaaTable> fold = buildTable(160.0, foldCurve);
    return type == 3 ? *fold : *tube;
}

double Drive::curve(int type, double x)
{
    switch (type)
    {
        case 0: return tapeCurve(x);
        case 1: return tubeCurve(x);
        case 2: return clipCurve(x);
        default: return foldCurve(x);
    }
}

double Drive::curveAdaa(int type, double v, double vp)
{
    switch (type)
    {
        case 0:
        {
            // The antiderivative is sqrt(u^2 + 1), and its difference quotient simplifies to this
            // form, which needs no special case when v equals vp.
            const double a = vp + 0.12, b = v + 0.12;
            return ((a + b) / (std::sqrt(a * a + 1.0) + std::sqrt(b * b + 1.0)) - kTapeOffset) / kTapeSlope;
        }
        case 2:
            // Nearly equal inputs would divide a rounding error by almost nothing, so the curve at
            // their midpoint is used instead.
            if (std::abs(v - vp) > 1e-5)
                return (clipIntegral(v) - clipIntegral(vp)) / (v - vp);
            return clipCurve((v + vp) * 0.5);
        default: return tableFor(type).avg(v, vp);
    }
}

namespace
{
// Finds the gain that restores a Gaussian signal of RMS s (-18 dB) after each curve and drive
// amount. The sum runs over -8 to 8 standard deviations; the mean is left out as the DC blocker
// removes it. Type 2 at 0 dB hardly clips such a signal, so its entry is about 1.
struct CompHolder
{
    Drive::CompTable t;
    CompHolder()
    {
        const double s = 0.12589254117941673;
        // the Gaussian weights are the same for every curve and amount
        constexpr int kPoints = 1601;
        std::vector<double> heights(kPoints), weights(kPoints);
        double sw = 0.0;
        for (int k = 0; k < kPoints; ++k)
        {
            heights[(size_t) k] = -8.0 + 0.01 * k;
            weights[(size_t) k] = std::exp(-heights[(size_t) k] * heights[(size_t) k] / 2.0);
            sw += weights[(size_t) k];
        }
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < Drive::kComps; ++j)
            {
                const double a = 0.25 * j;
                const double d = std::pow(10.0, a / 20.0);
                double mean = 0.0, sq = 0.0;
                for (int k = 0; k < kPoints; ++k)
                {
                    const double w = weights[(size_t) k];
                    const double y = Drive::curve(c, d * s * heights[(size_t) k]);
                    mean += w * y;
                    sq += w * y * y;
                }
                mean /= sw;
                sq /= sw;
                double entry = s / std::sqrt(std::max(sq - mean * mean, 1e-30));
                // Type 3 gains up to 1.5 dB more above 24 dB of drive: 30 dB adds 0.75 dB.
                if (c == 3)
                    entry *= std::pow(10.0, (std::max(0.0, a - 24.0) / 12.0 * 1.5) / 20.0);
                t[c][j] = (float) entry;
            }
    }
};
} // namespace

const Drive::CompTable& Drive::compTable()
{
    static const CompHolder holder;
    return holder.t;
}

namespace
{
struct TableBuilder
{
    std::once_flag once;
    std::thread thread;

    // at exit (or when the plug-in is unloaded) a build still running is waited for
    ~TableBuilder()
    {
        if (thread.joinable())
            thread.join();
    }
};
} // namespace

void Drive::buildTablesInBackground()
{
    // Starts at most one build per process. If prepare needs a table meanwhile, the static's
    // initialisation makes it wait; if a build threw, the next call tries again. The exception
    // must be caught inside the thread, where escaping would end the program.
    static TableBuilder builder;
    std::call_once(builder.once, [] {
        try
        {
            builder.thread = std::thread([] {
                try
                {
                    compTable();
                    tableFor(1);
                    tableFor(3);
                }
                catch (...)
                {
                    // out of memory: prepare() builds them
                }
            });
        }
        catch (const std::system_error&)
        {
            // no thread to be had: prepare() builds them
        }
    });
}

float Drive::comp(int type, float amountDb)
{
    const auto& t = compTable()[std::clamp(type, 0, 3)];
    const float pos = 4.0f * std::clamp(amountDb, 0.0f, 36.0f);
    // Entries lie 0.25 dB apart: 10.1 dB gives position 40.4, so entry 40 plus 0.4 of the step to
    // 41. The limit keeps idx + 1 inside the table at the top end.
    const int idx = std::min((int) pos, kComps - 2);
    const float frac = pos - (float) idx;
    return t[idx] + (t[idx + 1] - t[idx]) * frac;
}

// ---- the stage ----

void Drive::prepare(double rate)
{
    sampleRate = rate;
    const double inner = 8.0 * rate;
    const double fc = std::min(0.4535 * rate, 20000.0);
    for (int step = 0; step < 3; ++step)
    {
        const double rateOut = rate * (2 << step);
        // Later stages have more empty band to fall in, so their transition is wider and the
        // filters shorter: at 48 kHz about 0.083, 0.29 and 0.40.
        const auto h = HalfbandCoefs::design(0.5 - 2.0 * fc / rateOut, 125.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            stages[ch * 6 + step].coefs = h;       // up: 1->2, 2->4, 4->8
            stages[ch * 6 + 3 + step].coefs = h;   // down: 2->1, 4->2, 8->4
        }
    }
    dcCoef = 1.0 - std::exp(-2.0 * kPi * 5.0 / inner);
    const double t = std::tan(2.0 * kPi * 1000.0 / inner);
    toneCoef = (float) (t / (1.0 + t));
    // processChannel takes this step at each inner sample, so the fade lasts 10 ms: 3840 steps at
    // 48 kHz.
    typeFadeStep = (float) (1.0 / (0.08 * rate));
    compTable();
    tableFor(1);
    tableFor(3);
    reset();
}

void Drive::reset()
{
    rest();
    typeFade = 0.0f;
    first = true;
}

namespace
{
int typeOf(float typeParam)
{
    return std::clamp((int) (typeParam >= 0.0f ? std::trunc(typeParam + 0.5f) : std::trunc(typeParam - 0.5f)), 0, 3);
}
} // namespace

bool Drive::settled(float typeParam, float amountDb, float toneParam, float mix) const
{
    if (first || typeOf(typeParam) != type || typeFade > 0.0f || amount != std::clamp(amountDb, 0.0f, 36.0f)
        || tone != std::clamp(toneParam, -1.0f, 1.0f) || mixAmount != std::clamp(mix, 0.0f, 1.0f))
        return false;
    // the ramps of the last chunk ended where the next one would start them
    return rampGain == std::pow(10.0f, amount / 20.0f) && rampComp == comp(type, amount)
        && rampPreviousComp == comp(previousType, amount) && rampToneGain == std::pow(10.0f, 9.0f * tone / 20.0f)
        && rampMix == mixAmount;
}

bool Drive::quiet() const
{
    auto small = [](double v) { return std::abs(v) <= (double) kQuietLevel; };
    for (const auto& s : stages)
        for (int j = 0; j < 16; ++j)
            if (!small(s.x[j]) || !small(s.y[j]))
                return false;
    for (int c = 0; c < 2; ++c)
        if (!small(lastInput[c]) || !small(dcState[c]) || !small(toneState[c]))
            return false;
    return true;
}

void Drive::rest()
{
    for (auto& s : stages)
        s.clear();
    lastInput[0] = lastInput[1] = 0.0;
    dcState[0] = dcState[1] = 0.0;
    toneState[0] = toneState[1] = 0.0f;
}

void Drive::process(float* left, float* right, int n, float typeParam, float amountDb, float toneParam, float mix,
                    float smooth)
{
    const int t = typeOf(typeParam);
    const float amountTarget = std::clamp(amountDb, 0.0f, 36.0f);
    const float toneTarget = std::clamp(toneParam, -1.0f, 1.0f);
    const float mixTarget = std::clamp(mix, 0.0f, 1.0f);
    if (first)
    {
        first = false;
        type = previousType = t;
        typeFade = 0.0f;
        amount = amountTarget;
        tone = toneTarget;
        mixAmount = mixTarget;
        rampGain = std::pow(10.0f, amountTarget / 20.0f);
        rampComp = rampPreviousComp = comp(t, amountTarget);
        rampToneGain = std::pow(10.0f, 9.0f * toneTarget / 20.0f);
        rampMix = mixTarget;
    }
    if (t != type)
    {
        previousType = type;
        type = t;
        typeFade = 1.0f;
    }
    approach(amount, amountTarget, smooth);
    approach(tone, toneTarget, smooth);
    approach(mixAmount, mixTarget, smooth);
    const float g = std::pow(10.0f, amount / 20.0f);
    const float k = comp(type, amount);
    const float kp = comp(previousType, amount);
    const float tg = std::pow(10.0f, 9.0f * tone / 20.0f);
    const float m = mixAmount;

    // Both channels must run the same fade, and processChannel counts it down, so the right one
    // starts from the saved value.
    const float fadeAtStart = typeFade;
    processChannel(0, left, n, g, k, kp, tg, m);
    const float fadeAtEnd = typeFade;
    typeFade = fadeAtStart;
    processChannel(1, right, n, g, k, kp, tg, m);
    typeFade = fadeAtEnd;

    rampGain = g;
    rampComp = k;
    rampPreviousComp = kp;
    rampToneGain = tg;
    rampMix = m;
}

void Drive::processChannel(int ch, float* x, int n, float g, float k, float kp, float tg, float m)
{
    HalfbandStage* st = stages + ch * 6;
    // Eight inner samples per outer one, so n may be at most 32.
    float u[256];
    for (int i = 0; i < n; ++i)
    {
        float a, b, c[4];
        st[0].up(x[i], a, b);
        st[1].up(a, c[0], c[1]);
        st[1].up(b, c[2], c[3]);
        for (int j = 0; j < 4; ++j)
            st[2].up(c[j], u[8 * i + 2 * j], u[8 * i + 2 * j + 1]);
    }

    const int total = 8 * n;
    const float inv = 1.0f / (float) total;
    const float dG = (g - rampGain) * inv, dK = (k - rampComp) * inv, dKp = (kp - rampPreviousComp) * inv;
    const float dT = (tg - rampToneGain) * inv, dM = (m - rampMix) * inv;
    double last = lastInput[ch], dc = dcState[ch];
    float toneS = toneState[ch];
    for (int j = 0; j < total; ++j)
    {
        const float step = (float) (j + 1);
        const float gj = rampGain + step * dG, kj = rampComp + step * dK, tj = rampToneGain + step * dT;
        const float mj = rampMix + step * dM;
        const double v = (double) u[j] * gj;
        double y = curveAdaa(type, v, last) * kj;
        if (typeFade > 0.0f)
        {
            // Both curves see the same driven pair of inputs; at typeFade 1 only the previous type
            // is heard.
            const double yp = curveAdaa(previousType, v, last) * (double) (rampPreviousComp + step * dKp);
            y = yp + (y - yp) * (1.0 - typeFade);
            typeFade = std::max(0.0f, typeFade - typeFadeStep);
        }
        dc += (y - dc) * dcCoef;
        const float yb = (float) (y - dc);
        const float w = (yb - toneS) * toneCoef;
        const float lp = toneS + w;
        toneS = lp + w;
        // Scales only the part above the low-pass: tj = 1 leaves the signal unchanged.
        const float toned = yb + (yb - lp) * (tj - 1.0f);
        // Mixing before the way down sends the dry part through the same filters, so dry and wet
        // stay aligned.
        u[j] = u[j] + (toned - u[j]) * mj;
        last = v;
    }
    lastInput[ch] = last;
    dcState[ch] = dc;
    toneState[ch] = toneS;

    for (int i = 0; i < n; ++i)
    {
        // The stages run in reverse, 8 to 4 with st[5], then st[4] and st[3]; each keeps state, so
        // pairs go in time order.
        const float* w = u + 8 * i;
        const float d0 = st[5].down(w[0], w[1]);
        const float d1 = st[5].down(w[2], w[3]);
        const float d2 = st[5].down(w[4], w[5]);
        const float d3 = st[5].down(w[6], w[7]);
        const float e0 = st[4].down(d0, d1);
        const float e1 = st[4].down(d2, d3);
        x[i] = st[3].down(e0, e1);
    }
}
} // namespace mvx::fx
