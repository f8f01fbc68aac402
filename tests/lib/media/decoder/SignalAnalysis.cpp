/*
 * Compares audio signals numerically and runs sox to produce a reference conversion. The alignment
 * half works in the frequency domain: input is zero-padded to a power of two, transformed,
 * multiplied bin by bin and transformed back, so correlation and fractional shift share one FFT.
 * The level half works on plain samples over a caller-chosen range, which must lie inside the
 * vectors. The sox run passes samples through temporary files. The only state kept between calls
 * is the directory for those files.
 */
#include "tests/lib/media/decoder/SignalAnalysis.h"
#include "tests/support/TempDirs.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qrn { namespace media { namespace decoder { namespace test {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 transform; the length must be a power of two, because the reordering and the
// doubling passes both rely on halving it evenly.
void fft(std::vector<Complex>& a, bool inverse)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, with j counting as i does but from the top bit
    // down. For n = 8, i = 1 pairs with j = 4 and i = 3 with j = 6; the test i < j keeps a pair
    // from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double angle = 2 * M_PI / len * (inverse ? 1 : -1);
        Complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            Complex w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                Complex u = a[i + k];
                Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    // Only the inverse is scaled, so a forward and an inverse run together restore the input.
    if (inverse) {
        for (Complex& c : a)
            c /= static_cast<double>(n);
    }
}

std::vector<Complex> spectrum(const std::vector<double>& x, size_t n)
{
    std::vector<Complex> a(n);
    for (size_t i = 0; i < x.size() && i < n; ++i)
        a[i] = x[i];
    fft(a, false);
    return a;
}

// Returns n itself when it already is a power of two: 64 stays 64, 65 becomes 128, and 0 gives 1.
size_t powerOfTwoAbove(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

}

double estimateDelay(const std::vector<double>& reference, const std::vector<double>& signal)
{
    // Padding to twice the longer signal keeps positive and negative lags from overlapping in the
    // circular correlation.
    size_t n = powerOfTwoAbove(2 * std::max(reference.size(), signal.size()));
    std::vector<Complex> r = spectrum(reference, n);
    std::vector<Complex> s = spectrum(signal, n);
    // Multiplying by the conjugate turns the product into a correlation, whose peak index is the
    // lag of the signal; without it this would be a convolution.
    for (size_t k = 0; k < n; ++k)
        s[k] *= std::conj(r[k]);
    fft(s, true);
    size_t best = 0;
    for (size_t i = 1; i < n; ++i) {
        if (s[i].real() > s[best].real())
            best = i;
    }
    // Fits a parabola through the peak and its neighbours, wrapping at the ends. Values 1, 4, 3
    // give 0.5 * -2 / -4 = 0.25, a quarter sample towards the larger neighbour.
    double y0 = s[(best + n - 1) % n].real();
    double y1 = s[best].real();
    double y2 = s[(best + 1) % n].real();
    double offset = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
    double lag = static_cast<double>(best) + offset;
    // The upper half of the result holds negative lags: with n = 1024, a peak at 1023 means -1.
    return lag > n / 2.0 ? lag - static_cast<double>(n) : lag;
}

std::vector<double> delayed(const std::vector<double>& x, double delay)
{
    // The 64 or more extra zeros take up what the circular shift pushes over an edge.
    size_t n = powerOfTwoAbove(x.size() + 64);
    std::vector<Complex> a = spectrum(x, n);
    for (size_t k = 0; k < n; ++k) {
        // Bins above n/2 stand for negative frequencies and need the opposite phase, or the output
        // would not be real.
        double f = k <= n / 2 ? static_cast<double>(k) : static_cast<double>(k) - n;
        if (k == n / 2)
            f = 0; // keep the Nyquist bin real
        a[k] *= std::polar(1.0, -2 * M_PI * f * delay / n);
    }
    fft(a, true);
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = a[i].real();
    return out;
}

double snrDb(const std::vector<double>& reference, const std::vector<double>& signal, size_t begin,
             size_t end)
{
    double ref = 0, err = 0;
    for (size_t i = begin; i < end; ++i) {
        ref += reference[i] * reference[i];
        double d = signal[i] - reference[i];
        err += d * d;
    }
    // The floor keeps the ratio finite when both signals are identical.
    return 10 * std::log10(ref / std::max(err, 1e-30));
}

double thdnDb(const std::vector<double>& x, double hz, double rate, size_t begin, size_t end)
{
    // Least squares of a sin + b cos + c; the three basis functions are close
    // to orthogonal over many periods, so solve the 3x3 normal equations.
    double m[3][4] = {};
    for (size_t i = begin; i < end; ++i) {
        double phase = 2 * M_PI * hz * i / rate;
        double basis[3] = {std::sin(phase), std::cos(phase), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * x[i];
        }
    }
    // Eliminates without exchanging rows, which relies on the range covering enough periods to
    // keep the diagonal dominant.
    for (int col = 0; col < 3; ++col) {
        for (int r = col + 1; r < 3; ++r) {
            double f = m[r][col] / m[col][col];
            for (int c = col; c < 4; ++c)
                m[r][c] -= f * m[col][c];
        }
    }
    double coef[3];
    for (int r = 2; r >= 0; --r) {
        double v = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            v -= m[r][c] * coef[c];
        coef[r] = v / m[r][r];
    }
    double tone = 0, rest = 0;
    for (size_t i = begin; i < end; ++i) {
        double phase = 2 * M_PI * hz * i / rate;
        double fit = coef[0] * std::sin(phase) + coef[1] * std::cos(phase);
        tone += fit * fit;
        // The constant is removed from the residue but not counted in the tone, so a DC offset
        // does not affect the result.
        double d = x[i] - fit - coef[2];
        rest += d * d;
    }
    return 10 * std::log10(std::max(rest, 1e-30) / tone);
}

std::vector<int16_t> soxTo48k(const std::vector<int16_t>& mono, uint32_t inputRate)
{
    static const std::string dir = qrn::test::makeProcessTempDir("qrn-sox-");
    std::string inName = dir + "/inXXXXXX";
    std::string outName = dir + "/outXXXXXX";
    // mkstemp overwrites the XXXXXX in place, so the strings must be writable and hold the real
    // names afterwards.
    char* inPath = &inName[0];
    char* outPath = &outName[0];
    int inFd = mkstemp(inPath);
    int outFd = mkstemp(outPath);
    if (inFd < 0 || outFd < 0)
        return {};
    close(outFd);
    size_t bytes = mono.size() * sizeof(int16_t);
    bool written = write(inFd, mono.data(), bytes) == static_cast<ssize_t>(bytes);
    close(inFd);
    std::vector<int16_t> out;
    if (written) {
        std::string cmd = "sox -D -t raw -r " + std::to_string(inputRate) +
                          " -e signed -b 16 -c 1 -L " + inPath +
                          " -t raw -e signed -b 16 -L " + outPath + " rate -v 48000";
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream f(outPath, std::ios::binary);
            std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            out.resize(raw.size() / 2);
            // The low byte comes first; going through uint8_t stops its sign from spreading into
            // the high byte. An odd trailing byte is dropped.
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                              (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
        }
    }
    unlink(inPath);
    unlink(outPath);
    return out;
}

}}}}
