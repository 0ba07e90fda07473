// The element update that every live and pipeline command runs at start-up, fed by an element
// source that sends without end: the tessary program leaves the body once it passes the bound
// of a list of element sets, names the source and the bound, and holds no more than about that
// bound beyond what the command holds anyway, however much the server would send.

#include "cli/legacy_support.h"
#include "core/net/http.h"
#include "support/loopback_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>

using namespace test_legacy;

namespace
{
    // A server whose "/elements.csv" answers 200 with a body of 1 GiB of element-like text and
    // no length (the closed connection would end it), stopping when the reader leaves;
    // "/sent" tells what it could send for each request so far, comma-separated.
    std::vector<std::string> endlessElementSourceArgs()
    {
        return {"/usr/bin/python3", "-c",
                "import http.server,sys,threading\n"
                "sent=[]\n"
                "lock=threading.Lock()\n"
                "class H(http.server.BaseHTTPRequestHandler):\n"
                "    def log_message(self,*a): pass\n"
                "    def do_GET(self):\n"
                "        if self.path=='/sent':\n"
                "            with lock: body=','.join(str(n) for n in sent).encode()\n"
                "            self.send_response(200); self.send_header('Content-Length',str(len(body))); self.end_headers(); self.wfile.write(body); return\n"
                "        self.send_response(200); self.send_header('Connection','close'); self.end_headers()\n"
                "        line=b'ISS (ZARYA)             \\r\\n'*(1<<15); count=0\n"
                "        try:\n"
                "            while count<(1<<30):\n"
                "                self.wfile.write(line); count+=len(line)\n"
                "        except OSError: pass\n"
                "        with lock: sent.append(count)\n"
                "        self.close_connection=True\n"
                "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
                "print('PORT',s.server_address[1],flush=True)\n"
                "s.serve_forever()"};
    }
} // namespace

// The run is stopped once the first body was left: its peak memory stays within the bound
// and what the live command holds without any download (about 90 MiB), where reading the body
// whole would take the 1 GiB the server offers, and twice that while a growing text copies
// itself.
TEST(ElementDownloadBound, AnEndlessElementSourceIsLeftAtItsBoundDuringALiveRun)
{
    Installation inst;
    const std::string input = inst.work.file("input.cf32");
    writeCf32(input, makeCf32(20000, 11));
    test_support::LoopbackServer server(endlessElementSourceArgs());
    ASSERT_GT(server.port, 0);
    const std::string source = server.url("/elements.csv");
    nlohmann::json settings;
    settings["kepler_settings"] = {{"urls_to_fetch", {source}}, {"norads_to_fetch", nlohmann::json::array()}, {"url_batch_template", ""}, {"url_template", ""}};
    test_support::writeFile(inst.home.path + "/.config/tessary/settings.json", settings.dump());

    // Every other request (the Earth-orientation update's) goes to a proxy on a loopback port
    // nobody listens on, and fails at once; the element source is asked directly.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test_support::freeLoopbackPort());
    Background run(inst,
                   {"legacy", "live", "test_link", inst.work.file("out"), "--source", "file", "--file_path", input, "--baseband_type", "cf32",
                    "--samplerate", "100000", "--frequency", "100000000", "--fft_enable", "false", "--timeout", "60"},
                   inst.work.file("log"),
                   {{"http_proxy", nowhere}, {"https_proxy", nowhere}, {"HTTPS_PROXY", nowhere}, {"ALL_PROXY", nowhere}, {"no_proxy", "127.0.0.1"},
                    {"NO_PROXY", "127.0.0.1"}});
    const uint64_t bound = corvane::download_bounds::ELEMENT_SETS.bytes;
    const std::string refusal = "Download from " + source + " refused: it runs past the " + std::to_string(bound) + " bytes a list of element sets may hold";
    const bool refused = run.waitForOutput(refusal, 20);
    run.signal(SIGINT);
    ASSERT_EQ(run.wait(15), 0) << run.output();
    ASSERT_TRUE(refused) << run.output();

    const long margin_kib = 160 << 10;
    EXPECT_LT(run.peak_kib, (long)(bound >> 10) + margin_kib);

    // The request was left soon after the bound: what the server could send beyond it is
    // what the two ends' socket buffers hold.
    std::string sent;
    ASSERT_FALSE(corvane::perform_http_request(server.url("/sent"), sent));
    ASSERT_FALSE(sent.empty());
    EXPECT_LT(std::stoll(sent.substr(0, sent.find(','))), (long long)bound + (64ll << 20)) << sent;
}
