// Sample conversion, DC removal, SNR estimators (against GNU Radio's mpsk_snr_est_cc) and the
// network sink (received by a Python UDP socket and by nngcat).

#include "common/dsp/convert/conversion.h"
#include "common/dsp/io/net_sink.h"
#include "common/dsp/snr/snr_estimator.h"
#include "dsp/dsp2_reference.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace dsp;

TEST(Conversion, MagnitudeRealToComplexAndDcRemoval)
{
    std::vector<complex_t> c = {{3, 4}, {0, 0}, {-1, 0}};
    std::vector<float> mag(3);
    ComplexToMagBlock(nullptr).process(c.data(), 3, mag.data());
    EXPECT_EQ(mag, (std::vector<float>{5, 0, 1}));

    std::vector<float> r = {-1.5f, 2};
    std::vector<complex_t> rc(2);
    RealToComplexBlock(nullptr).process(r.data(), 2, rc.data());
    EXPECT_EQ(rc[0], complex_t(-1.5f, 0));

    // A constant: the output starts at c · (1 − rate) and decays by (1 − rate) per sample.
    std::vector<float> dc(1000, 2.0f), out(1000);
    CorrectIQBlock<float> f(nullptr, 0.01f);
    f.process(dc.data(), 1000, out.data());
    EXPECT_FLOAT_EQ(out[0], 2.0f * 0.99f);
    EXPECT_NEAR(out[999], 2.0 * std::pow(0.99, 1000), 1e-5);

    std::vector<complex_t> cdc(3000, complex_t(1, -2)), cout(3000);
    CorrectIQBlock<complex_t> ciq(nullptr, 0.01f);
    ciq.process(cdc.data(), 3000, cout.data());
    EXPECT_NEAR(ciq.getEstimate().real, 1.0, 1e-4);
    EXPECT_NEAR(ciq.getEstimate().imag, -2.0, 1e-4);

    CorrectIQBlock<float> all(nullptr, 1.0f);
    all.process(r.data(), 2, out.data());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

namespace
{
    double gnuradio_snr()
    {
        for (auto &l : dsp2_test::read_lines("gnuradio_reference.txt"))
            if (l[0] == "SNR_M2M4")
                return std::stod(l[1]);
        throw std::runtime_error("no SNR_M2M4 in gnuradio_reference.txt");
    }
} // namespace

TEST(SNREstimators, M2M4AgreesWithGnuRadio)
{
    auto x = dsp2_test::read_cf32("snr_input.cf32");
    ASSERT_EQ(x.size(), 8000u);
    M2M4SNREstimator est(0.001f);
    for (size_t pos = 0; pos < x.size(); pos += 1000)
        est.update(x.data() + pos, 1000);
    EXPECT_NEAR(est.snr(), gnuradio_snr(), 0.1);
}

TEST(SNREstimators, DegenerateAndNoiselessInputs)
{
    M2M4SNREstimator fresh(0.001f);
    EXPECT_EQ(fresh.snr(), 0.0f);

    std::vector<complex_t> unit(20000);
    for (size_t i = 0; i < unit.size(); i++)
        unit[i] = complex_t((float)std::cos(i * 0.7), (float)std::sin(i * 0.7));
    M2M4SNREstimator clean(0.01f);
    clean.update(unit.data(), (int)unit.size());
    // Noise power at or near 0 (floored at 1e-12): far above any real SNR.
    EXPECT_GE(clean.snr(), 119.0f);

    // NaN averages fall back to 0; a count of 0 changes nothing.
    complex_t nan_sample(std::nanf(""), 0);
    clean.update(&nan_sample, 1);
    clean.update(nullptr, 0);
    EXPECT_EQ(clean.snr(), 0.0f);

    // EVM: QPSK on the axes' signs and 8-PSK in both placements, noiseless.
    for (int order : {4, 8})
        for (double offset : {0.0, M_PI / 8, M_PI / 4})
        {
            if (order == 4 && offset != M_PI / 4)
                continue;
            std::vector<complex_t> sym(5000);
            for (size_t i = 0; i < sym.size(); i++)
            {
                double a = offset + (double)((i * 5 + i / 3) % order) * 2 * M_PI / order;
                sym[i] = complex_t(0.5f * (float)std::cos(a), 0.5f * (float)std::sin(a));
            }
            EVMSNREstimator evm(order, 0.01f);
            evm.update(sym.data(), (int)sym.size());
            EXPECT_GT(evm.snr(), 40.0f) << order << " " << offset;
            evm.reset();
            EXPECT_EQ(evm.snr(), 0.0f);
        }
}

namespace
{
    std::vector<complex_t> ramp_samples(int n)
    {
        std::vector<complex_t> v(n);
        for (int i = 0; i < n; i++)
            v[i] = complex_t((float)i * 0.25f, -(float)i);
        return v;
    }
} // namespace

// A Python UDP socket on 127.0.0.1 receives 1000 samples as datagrams of 5888 and 2112
// bytes, byte for byte.
TEST(NetSink, UdpDatagramsReachAPythonSocketByteExact)
{
    const char *script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.bind((\"127.0.0.1\",0)); s.settimeout(10)\n"
        "print(s.getsockname()[1],flush=True)\n"
        "for _ in range(4):\n"
        "  d=s.recv(65536); print(len(d),d.hex(),flush=True)\n";
    FILE *py = popen(("/usr/bin/python3 -c '" + std::string(script) + "'").c_str(), "r");
    ASSERT_NE(py, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(py, "%d", &port), 1);

    NetSinkBlock sink(nullptr, "udp", "127.0.0.1", port);
    auto x = ramp_samples(1000);
    sink.send(x.data(), 1000); // 736 + 264
    sink.send(x.data(), 736);  // exactly one
    sink.send(x.data(), 0);    // nothing
    sink.send(x.data(), 1);

    const unsigned char *bytes = (const unsigned char *)x.data();
    struct Expect
    {
        size_t offset, length;
    } expected[] = {{0, 5888}, {5888, 2112}, {0, 5888}, {0, 8}};
    for (auto &e : expected)
    {
        size_t len = 0;
        char hex[20000];
        ASSERT_EQ(fscanf(py, "%zu %19999s", &len, hex), 2);
        EXPECT_EQ(len, e.length);
        std::string want;
        char h[3];
        for (size_t i = 0; i < e.length; i++)
        {
            std::snprintf(h, sizeof(h), "%02x", bytes[e.offset + i]);
            want += h;
        }
        EXPECT_EQ(std::string(hex), want);
    }
    pclose(py);
}

TEST(NetSink, RefusesWhatItCannotUse)
{
    try
    {
        NetSinkBlock sink(nullptr, "tcp", "localhost", 5000); // other modes are UDP: no name resolution
        ADD_FAILURE();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "Couldn't connect to UDP socket!");
    }
    EXPECT_THROW(NetSinkBlock(nullptr, "udp", "127.0.0.1", 70000), std::runtime_error);
    EXPECT_THROW(NetSinkBlock(nullptr, "nng_pub", "256.1.1.1", 5000), std::runtime_error);
}

// nngcat --sub on 127.0.0.1 receives one buffer as one message, byte for byte.
TEST(NetSink, NngMessagesReachNngcatByteExact)
{
    const int port = 20000 + (int)(std::chrono::steady_clock::now().time_since_epoch().count() % 20000);
    NetSinkBlock sink(nullptr, "nng_pub", "127.0.0.1", port);
    std::string cmd = "nngcat --sub --dial tcp://127.0.0.1:" + std::to_string(port) +
                      " --subscribe '' --raw --count 1 --recv-timeout 10 2>/dev/null";
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
            received.append(buf, n);
        if (p)
            pclose(p);
        done = true;
    });
    auto x = ramp_samples(300);
    // Publishers drop what arrives before a subscriber is connected: send until one is heard.
    for (int i = 0; i < 200 && !done; i++)
    {
        sink.send(x.data(), 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader.join();
    ASSERT_EQ(received.size(), 300 * sizeof(complex_t));
    EXPECT_EQ(std::memcmp(received.data(), x.data(), received.size()), 0);
}
