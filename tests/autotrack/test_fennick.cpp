// The APID forwarding plugin, loaded as the core loads it: its module forwards space
// packets of chosen APIDs to Python sockets on 127.0.0.1. The CADUs come from a Python
// script that builds frames from the CCSDS recommendations (check field by binascii,
// Reed-Solomon parity by libfec), and every datagram is compared byte for byte with the
// packet data fields that script laid into the frames.

#include "fennick_module.h"

#include "core/event_bus.h"
#include "core/plugin.h"
#include "pipeline/module.h"

#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using corvane::pipeline::ModuleEntry;
using corvane::pipeline::ProcessingModule;
using corvane::pipeline::RegisterModulesEvent;
using test_support::ChildProcess;
using test_support::TempDir;

namespace
{
    const std::string SCRIPTS = std::string(TESSARY_SOURCE_DIR) + "/tests/autotrack/";

    struct LoadedPlugin
    {
        std::shared_ptr<corvane::Plugin> plugin;
        uint64_t handlers_registered = 0;
    };

    // Loaded once per test program, as the core loads a plugin once per process.
    LoadedPlugin &fennickPlugin()
    {
        static LoadedPlugin loaded = [] {
            LoadedPlugin l;
            uint64_t before = corvane::eventBus->peek_next_id();
            l.plugin = loadPlugin(FENNICK_PLUGIN);
            l.handlers_registered = corvane::eventBus->peek_next_id() - before;
            return l;
        }();
        return loaded;
    }

    std::vector<ModuleEntry> registeredEntries()
    {
        fennickPlugin();
        std::vector<ModuleEntry> registry;
        corvane::eventBus->fire_event<RegisterModulesEvent>({registry});
        return registry;
    }

    // The module as pipelines get it: through the factory the plugin registered.
    std::shared_ptr<ProcessingModule> makeFennick(const std::string &input, const std::string &hint, nlohmann::json parameters)
    {
        for (auto &entry : registeredEntries())
            if (entry.id == "fennick")
                return entry.getInstance(input, hint, parameters);
        throw std::runtime_error("the plugin registered no fennick module");
    }

    std::string errorOf(const std::function<void()> &f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            return e.what();
        }
        return "(no error)";
    }

    // CADUs and what they carry, made by make_aos_cadus.py.
    struct Downlink
    {
        std::string cadu_file;
        nlohmann::json expected;
    };

    Downlink makeDownlink(const std::string &dir, const nlohmann::json &scenario)
    {
        Downlink d{dir + "/input.cadu", nullptr};
        test_support::writeFile(dir + "/scenario.json", scenario.dump());
        auto r = test_support::runProgram({"/usr/bin/python3", SCRIPTS + "make_aos_cadus.py", dir + "/scenario.json", d.cadu_file, dir + "/expected.json"});
        if (r.status != 0)
            throw std::runtime_error("make_aos_cadus.py failed: " + r.output);
        d.expected = nlohmann::json::parse(test_support::readFile(dir + "/expected.json"));
        return d;
    }

    // A Python program holding `count` UDP sockets on 127.0.0.1 (udp_receiver.py).
    class Receiver
    {
        ChildProcess python;
        int control_port = 0;

    public:
        std::vector<int> ports;

        explicit Receiver(int count) : python({"/usr/bin/python3", SCRIPTS + "udp_receiver.py", std::to_string(count)})
        {
            std::istringstream line(python.readLine());
            for (int port; line >> port;)
                ports.push_back(port);
            if (ports.size() != (size_t)count + 1)
                throw std::runtime_error("the UDP receiver did not start");
            control_port = ports.back();
            ports.pop_back();
        }

        // Everything each socket holds, in arrival order; call once the sender has finished.
        std::vector<std::vector<std::string>> collect()
        {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(control_port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(s, "done", 4, 0, (sockaddr *)&to, sizeof(to));
            close(s);
            std::vector<std::vector<std::string>> got(ports.size());
            for (std::string line = python.readLine(); line != "end"; line = python.readLine())
            {
                if (line.empty())
                    throw std::runtime_error("the UDP receiver stopped answering");
                size_t space = line.find(' ');
                got.at(std::stoul(line.substr(0, space))).push_back(line.substr(space + 1));
            }
            return got;
        }
    };

    void runToEnd(ProcessingModule &module)
    {
        module.setInputType(corvane::pipeline::MODULE_DATA_FILE);
        module.setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module.init();
        module.process();
    }

    // Packets of every kind for the forwarding table: two lengths of APID 100 (one routed by
    // its length), packets longer than a frame, an APID nobody asked for.
    const nlohmann::json MIXED_PACKETS = {{100, 12}, {200, 2000}, {100, 40}, {300, 7}, {100, 12}, {200, 30}, {100, 1500}, {200, 12}, {100, 12}, {300, 900}, {200, 64},
                                             {100, 12}, {200, 300}, {100, 700}, {100, 12}, {200, 5}, {300, 1}, {100, 1}, {200, 1200}, {100, 12}};
} // namespace

TEST(FennickPlugin, LoadsThroughThePluginLoaderAndAddsOneModuleEntryPerRegistration)
{
    LoadedPlugin &loaded = fennickPlugin();
    ASSERT_TRUE(loaded.plugin) << "refused by the loader";
    EXPECT_EQ(loaded.plugin->getID(), "fennick");
    EXPECT_EQ(loaded.handlers_registered, 1u);

    for (int firing = 0; firing < 2; firing++)
    {
        // Appended after whatever is already registered, so built-in modules come first.
        std::vector<ModuleEntry> registry = {{"built_in", nullptr, nullptr}};
        corvane::eventBus->fire_event<RegisterModulesEvent>({registry});
        ASSERT_EQ(registry.size(), 2u);
        EXPECT_EQ(registry[0].id, "built_in");
        EXPECT_EQ(registry[1].id, "fennick");
        // Each parameter with its default and meaning, for the module command's help.
        ASSERT_TRUE(registry[1].params.is_object());
        for (const char *name : {"server_address", "apids", "fecf", "fecf_strict", "save_cadu", "rs_i", "cadu_size", "mpdu_size"})
            EXPECT_TRUE(registry[1].params.contains(name) && registry[1].params[name].contains("value") && registry[1].params[name].contains("description"))
                << name;
        ASSERT_TRUE(registry[1].getInstance);
    }
    auto module = makeFennick("", "", {{"server_address", "127.0.0.1"}, {"apids", {{{"apid", 1}, {"port", 9}}}}});
    EXPECT_EQ(module->getIDM(), "fennick");
    EXPECT_EQ(apid::FennickModule::getID(), "fennick");
}

// Each layout of CADU (Reed-Solomon depths, frames without parity and with bytes behind
// the frame, with and without check field) and both check modes, on one corrupted frame.
namespace
{
    struct ForwardingLayout
    {
        const char *name;
        nlohmann::json parameters; // besides the address and the APIDs
        nlohmann::json scenario;   // besides the packets
        bool drops_corrupt_frame;
    };

    const std::vector<ForwardingLayout> FORWARDING_LAYOUTS = {
        {"DefaultsStrictCheck", {{"fecf", true}}, {{"interleave", 4}, {"mpdu_size", 882}, {"fecf", true}}, true},
        {"DefaultsLenientCheck", {{"fecf", true}, {"fecf_strict", false}}, {{"interleave", 4}, {"mpdu_size", 882}, {"fecf", true}}, false},
        {"Depth1", {{"fecf", true}, {"rs_i", 1}}, {{"interleave", 1}, {"mpdu_size", 213}, {"fecf", true}}, true},
        {"Depth5", {{"fecf", true}, {"rs_i", 5}}, {{"interleave", 5}, {"mpdu_size", 1105}, {"fecf", true}}, true},
        {"NoParityPadded", {{"fecf", true}, {"rs_i", 0}, {"cadu_size", 524 * 8}, {"mpdu_size", 500}},
         {{"interleave", 0}, {"mpdu_size", 500}, {"fecf", true}, {"cadu_bytes", 524}}, true},
        {"NoCheckField", {{"rs_i", 4}}, {{"interleave", 4}, {"mpdu_size", 884}, {"fecf", false}}, false},
    };

    class FennickLayouts : public ::testing::TestWithParam<ForwardingLayout>
    {
    };
} // namespace

TEST_P(FennickLayouts, PacketsReachTheirPortsByteExact)
{
    const ForwardingLayout &c = GetParam();
    TempDir dir;
    nlohmann::json scenario = c.scenario;
    scenario["packets"] = MIXED_PACKETS;
    scenario["vc5_at"] = {1, 4};
    scenario["corrupt_frame"] = 2;
    Downlink link = makeDownlink(dir.path, scenario);

    Receiver receiver(3);
    nlohmann::json parameters = c.parameters;
    parameters["server_address"] = "127.0.0.1";
    parameters["save_cadu"] = true;
    // The same APID twice: the first entry takes 12-byte data fields only.
    parameters["apids"] = {{{"apid", 100}, {"port", receiver.ports[0]}, {"packet_size", 12}},
                           {{"apid", 100}, {"port", receiver.ports[1]}},
                           {{"apid", 200}, {"port", receiver.ports[2]}, {"packet_size", -1}}};
    test_support::LogCapture log;
    auto module = makeFennick(link.cadu_file, dir.path + "/saved", parameters);
    runToEnd(*module);
    auto received = receiver.collect();

    std::vector<std::vector<std::string>> expected(3);
    const int corrupt = 2;
    for (auto &p : link.expected["packets"])
    {
        const bool touches_corrupt = p["first_frame"] <= corrupt && corrupt <= p["last_frame"];
        if (c.drops_corrupt_frame && touches_corrupt)
            continue;
        const std::string data = p["lenient"];
        if (p["apid"] == 100)
            expected[data.size() == 24 ? 0 : 1].push_back(data);
        else if (p["apid"] == 200)
            expected[2].push_back(data);
    }
    for (auto &port : expected)
        ASSERT_GE(port.size(), 2u) << "a scenario that shows little";
    for (int port = 0; port < 3; port++)
        EXPECT_EQ(received[port], expected[port]) << "port " << port;

    // The copy holds every CADU read, the dropped one left out, the others unchanged.
    auto input = test_support::readFileBytes(link.cadu_file);
    const size_t cadu_bytes = input.size() / link.expected["cadus"].get<size_t>();
    if (c.drops_corrupt_frame)
    {
        size_t at = link.expected["corrupt_cadu"].get<size_t>() * cadu_bytes;
        input.erase(input.begin() + at, input.begin() + at + cadu_bytes);
    }
    EXPECT_EQ(module->getOutput(), dir.path + "/saved.cadu");
    EXPECT_TRUE(test_support::readFileBytes(dir.path + "/saved.cadu") == input) << "the saved CADUs differ";

    const bool checked = c.parameters.contains("fecf");
    EXPECT_EQ(log.count("FECF check failed (vcdu_counter: 2).", slog::LOG_WARN), checked ? 1 : 0) << log.all();
    EXPECT_EQ(log.count("FECF check failed"), checked ? 1 : 0) << log.all();
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, FennickLayouts, ::testing::ValuesIn(FORWARDING_LAYOUTS),
                         [](const ::testing::TestParamInfo<ForwardingLayout> &info) { return std::string(info.param.name); });

// Datagrams too long for UDP are refused by the system on every try: five reports for the
// APID, the last with the note, then silence until a send to any APID works again.
TEST(FennickForwarding, SendFailuresAreLoggedFiveTimesUntilASendSucceeds)
{
    TempDir dir;
    nlohmann::json packets = nlohmann::json::array();
    for (int i = 0; i < 7; i++)
        packets.push_back({300, 65520});
    packets.push_back({200, 20});
    for (int i = 0; i < 2; i++)
        packets.push_back({300, 65520});
    Downlink link = makeDownlink(dir.path, {{"interleave", 0}, {"mpdu_size", 2000}, {"fecf", false}, {"packets", packets}, {"vc5_at", nlohmann::json::array()}, {"corrupt_frame", -1}});

    Receiver receiver(2);
    test_support::LogCapture log;
    auto module = makeFennick(link.cadu_file, dir.path + "/x",
                              {{"server_address", "127.0.0.1"},
                               {"rs_i", 0},
                               {"cadu_size", 2012 * 8},
                               {"mpdu_size", 2000},
                               {"apids", {{{"apid", 300}, {"port", receiver.ports[0]}}, {{"apid", 200}, {"port", receiver.ports[1]}}}}});
    // The run ends failed with the whole count, though the log stopped repeating it.
    EXPECT_NE(errorOf([&] { runToEnd(*module); }).find("9 of 10 UDP sends failed (to 127.0.0.1)"), std::string::npos);
    auto received = receiver.collect();

    EXPECT_TRUE(received[0].empty());
    ASSERT_EQ(received[1].size(), 1u);
    EXPECT_EQ(received[1][0], link.expected["packets"][7]["data"]);
    EXPECT_EQ(log.count("UDP Send Error (APID 300): Error sending to UDP socket!", slog::LOG_ERROR), 5 + 2) << log.all();
    EXPECT_EQ(log.count("Suppressing further UDP Send Errors for APID 300 to avoid log spam.", slog::LOG_ERROR), 1) << log.all();
    EXPECT_FALSE(fs::exists(dir.path + "/x.cadu")) << "nothing is saved unless asked";
}

TEST(FennickModule, ParameterErrorsNameTheParameter)
{
    const nlohmann::json address = "127.0.0.1";
    auto with = [&](nlohmann::json extra) {
        nlohmann::json p = {{"server_address", address}, {"apids", {{{"apid", 5}, {"port", 7000}}}}};
        for (auto &[key, value] : extra.items())
            p[key] = value;
        return p;
    };
    auto apids = [&](nlohmann::json list) { return nlohmann::json{{"server_address", address}, {"apids", list}}; };
    struct Case
    {
        nlohmann::json parameters;
        std::string message;
    };
    const std::vector<Case> cases = {
        {nlohmann::json::object(), "server_address parameter must be present!"},
        {nullptr, "server_address parameter must be present!"},
        {{{"server_address", address}}, "apids array must be present and non-empty!"},
        {apids(nlohmann::json::array()), "apids array must be present and non-empty!"},
        {apids({{"apid", 5}, {"port", 7000}}), "apids array must be present and non-empty!"},
        {apids({{{"apid", 5}}}), "Each apid entry must have 'apid' and 'port' fields!"},
        {apids({5}), "Each apid entry must have 'apid' and 'port' fields!"},
        {apids({{{"apid", 2048}, {"port", 7000}}}), "apid must be from 0 to 2047, not 2048!"},
        {apids({{{"apid", -1}, {"port", 7000}}}), "apid must be from 0 to 2047, not -1!"},
        {apids({{{"apid", 5}, {"port", 65536}}}), "port must be from 1 to 65535, not 65536!"},
        {apids({{{"apid", 5}, {"port", 0}}}), "port must be from 1 to 65535, not 0!"},
        {apids({{{"apid", 5}, {"port", 7000}}, {{"apid", 6}, {"port", 4294967297LL}}}), "port must be from 1 to 65535, not 4294967297!"},
        {apids({{{"apid", 5}, {"port", 7000}, {"packet_size", 65537}}}), "packet_size must be at most 65536, not 65537!"},
        {apids({{{"apid", 5}, {"port", "7000"}}}), "Parameter port must be a whole number, not \"7000\""},
        // A fraction is refused, not cut to another APID or port; whole numbers with a point stay.
        {apids({{{"apid", 5.5}, {"port", 7000}}}), "Parameter apid must be a whole number, not 5.5"},
        {apids({{{"apid", 5}, {"port", 7000.5}}}), "Parameter port must be a whole number, not 7000.5"},
        {apids({{{"apid", 5}, {"port", 7000}, {"packet_size", 12.5}}}), "Parameter packet_size must be a whole number, not 12.5"},
        {with({{"rs_i", 2.9}}), "Parameter rs_i must be a whole number, not 2.9"},
        {with({{"rs_i", 0}, {"cadu_size", 8192.5}}), "Parameter cadu_size must be a whole number, not 8192.5"},
        {with({{"server_address", 5}}), "type must be string, but is number"},
        {with({{"fecf", 1}}), "type must be boolean, but is number"},
        {with({{"save_cadu", "yes"}}), "type must be boolean, but is string"},
        {with({{"rs_i", 256}}), "rs_i must be at most 255, not 256!"},
        {with({{"rs_i", 0}, {"cadu_size", 1000}}), "cadu_size of 1000 bits cannot hold a frame with an M_PDU zone of 884 bytes (7168 bits)!"},
        {with({{"rs_i", 0}, {"cadu_size", 8192}, {"mpdu_size", 1012}, {"fecf", true}}),
         "cadu_size of 8192 bits cannot hold a frame with an M_PDU zone of 1012 bytes and its FECF (8208 bits)!"},
        {with({{"rs_i", 0}, {"mpdu_size", 5}}), "mpdu_size must be from 6 to 1048576, not 5!"},
        {with({{"rs_i", 0}, {"cadu_size", 0}}), "cadu_size must be from 1 to 8388608, not 0!"},
    };
    for (const Case &c : cases)
    {
        std::string error = errorOf([&] { makeFennick("", "", c.parameters); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.parameters.dump() << "\n  gave: " << error;
    }

    // What fits is accepted, the frame filling the CADU exactly included; cadu_size and
    // mpdu_size count only when rs_i is below 1.
    for (nlohmann::json extra : {nlohmann::json{{"rs_i", 8}, {"fecf", true}}, {{"rs_i", 0}, {"cadu_size", 896 * 8}, {"fecf", true}},
                                 {{"rs_i", -3}, {"cadu_size", 12 * 8 + 48}, {"mpdu_size", 6}}, {{"rs_i", 2}, {"cadu_size", 1}, {"mpdu_size", 1}}})
        EXPECT_EQ(errorOf([&] { makeFennick("", "", with(extra)); }), "(no error)") << extra.dump();
}

// The destination is a dotted IPv4 address: a host name is refused before any CADU is read.
TEST(FennickModule, AHostNameFailsBeforeAnyCaduIsRead)
{
    TempDir dir;
    test_support::writeFile(dir.path + "/in.cadu", std::string(4096, '\x55'));
    auto module = makeFennick(dir.path + "/in.cadu", dir.path + "/o", {{"server_address", "localhost"}, {"apids", {{{"apid", 5}, {"port", 7000}}}}});
    EXPECT_NE(errorOf([&] { runToEnd(*module); }).find("Couldn't connect to UDP socket!"), std::string::npos);
    EXPECT_EQ(module->getModuleStats()["progress"], 0.0);
}

// A saved copy the disk refuses ends the run failed, naming the file and the system's reason;
// the CADUs written before stay under the partial name, nothing under the copy's name.
TEST(FennickModule, ASavedCopyTheDiskRefusesEndsTheRun)
{
    TempDir dir;
    nlohmann::json scenario = FORWARDING_LAYOUTS[0].scenario;
    scenario["packets"] = MIXED_PACKETS;
    scenario["vc5_at"] = {1, 4};
    scenario["corrupt_frame"] = -1;
    Downlink link = makeDownlink(dir.path, scenario);
    const size_t cadu_file_bytes = fs::file_size(link.cadu_file);

    nlohmann::json parameters = FORWARDING_LAYOUTS[0].parameters;
    parameters["server_address"] = "127.0.0.1";
    parameters["save_cadu"] = true;
    parameters["apids"] = {{{"apid", 100}, {"port", 9}}};
    auto module = makeFennick(link.cadu_file, dir.path + "/saved", parameters);
    std::string error;
    {
        test_support::ScopedFileSizeLimit full(cadu_file_bytes / 2);
        error = errorOf([&] { runToEnd(*module); });
    }
    EXPECT_NE(error.find("Could not write " + dir.path + "/saved.cadu: File too large"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path + "/saved.cadu"));
    EXPECT_EQ(fs::file_size(dir.path + "/saved.cadu.part"), cadu_file_bytes / 2);
}

TEST(FennickModule, WindowListsTheApidsInItsOwnWindowOrEmbedded)
{
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    unsigned char *pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    auto module = makeFennick("", "", {{"server_address", "127.0.0.1"}, {"apids", {{{"apid", 5}, {"port", 7000}}, {{"apid", 64}, {"port", 7001}}}}});
    for (bool own_window : {true, false})
    {
        ImGui::NewFrame();
        module->drawUI(own_window);
        ImGui::Render();
        ImGuiWindow *window = ImGui::FindWindowByName("Network Server");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoMove, own_window ? 0 : ImGuiWindowFlags_NoMove);
        EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoBackground, own_window ? 0 : ImGuiWindowFlags_NoBackground);
    }
    ImGui::DestroyContext();
}

// The rate column: a snapshot of the count about once a second, the difference to the
// oldest of ten.
TEST(FennickModule, RateCoversAboutTheLastTenSeconds)
{
    using namespace std::chrono;
    apid::ApidConfig entry;
    const auto start = entry.last_snapshot;
    entry.packet_count = 7;
    EXPECT_EQ(entry.recentPackets(start + milliseconds(500)), 7u) << "everything is recent at first";

    for (int second = 1; second <= 30; second++)
    {
        entry.packet_count += 10; // ten packets a second
        uint64_t recent = entry.recentPackets(start + milliseconds(1001 * second));
        if (second >= 10)
        {
            EXPECT_GE(recent, 90u) << second;
            EXPECT_LE(recent, 100u) << second;
        }
    }
    // Quiet from then on: after ten more snapshots nothing is recent.
    for (int second = 31; second <= 42; second++)
        entry.recentPackets(start + milliseconds(1001 * second));
    EXPECT_EQ(entry.recentPackets(start + milliseconds(1001 * 43)), 0u);
}

// The program finds the plugin where the build puts it, as an installation would, and a
// pipeline of the user's runs the module on a CADU file.
TEST(FennickFromTheProgram, APipelineForwardsThroughThePluginFoundBesideTheProgram)
{
    TempDir home, work;
    Downlink link = makeDownlink(work.path, {{"interleave", 4}, {"mpdu_size", 882}, {"fecf", true}, {"packets", MIXED_PACKETS}, {"vc5_at", {2}}, {"corrupt_frame", -1}});
    Receiver receiver(1);
    nlohmann::json pipelines = {{"fennick_check",
                                 {{"name", "Forward APID 200"},
                                  {"live", nlohmann::json::array()},
                                  {"frequencies", nlohmann::json::array()},
                                  {"parameters", nlohmann::json::object()},
                                  {"work",
                                   {{"cadu", nlohmann::json::object()},
                                    {"forward",
                                     {{"module", "fennick"},
                                      {"parameters", {{"server_address", "127.0.0.1"}, {"fecf", true}, {"apids", {{{"apid", 200}, {"port", receiver.ports[0]}}}}}}}}}}}}};
    fs::create_directories(home.path + "/.config/tessary");
    test_support::writeFile(home.path + "/.config/tessary/pipelines.json", pipelines.dump());

    auto r = test_support::runProgram({TESSARY_CLI_BINARY, "-v", "pipeline", "fennick_check", "cadu", link.cadu_file, work.path + "/out"}, {{"HOME", home.path}});
    auto received = receiver.collect();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Loading plugins from " + fs::weakly_canonical(fs::path(TESSARY_BINARY_DIR) / "lib/tessary/plugins").string()), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Meow :3"), std::string::npos) << r.output;

    std::vector<std::string> expected;
    for (auto &p : link.expected["packets"])
        if (p["apid"] == 200)
            expected.push_back(p["data"]);
    EXPECT_EQ(received[0], expected);
}

// The module by itself from the command line: its help lists the parameters, a forwarding
// whose every send failed ends with a failing status and the count, one that delivered ends
// with success.
TEST(FennickFromTheProgram, TheModuleCommandListsItsParametersAndFailsOnLostPackets)
{
    TempDir home, work;
    auto help = test_support::runProgram({TESSARY_CLI_BINARY, "module", "fennick", "--help"}, {{"HOME", home.path}});
    EXPECT_EQ(help.status, 0) << help.output;
    for (const char *flag : {"--server_address", "--apids", "--fecf", "--fecf_strict", "--save_cadu", "--rs_i", "--cadu_size", "--mpdu_size", "IPv4 address",
                             "\"packet_size\""})
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag << "\n" << help.output;

    // Data fields too long for a datagram: the system refuses every one.
    nlohmann::json packets = nlohmann::json::array();
    for (int i = 0; i < 3; i++)
        packets.push_back({300, 65520});
    packets.push_back({200, 20});
    Downlink link = makeDownlink(work.path, {{"interleave", 0}, {"mpdu_size", 2000}, {"fecf", false}, {"packets", packets}, {"vc5_at", nlohmann::json::array()}, {"corrupt_frame", -1}});
    struct Case
    {
        int apid;
        int status;
        const char *says;
    };
    for (const Case &c : {Case{300, 1, "3 of 3 UDP sends failed (to 127.0.0.1)"}, Case{200, 0, "Meow :3"}})
    {
        SCOPED_TRACE(c.apid);
        Receiver receiver(1);
        const std::string apids = nlohmann::json::array({{{"apid", c.apid}, {"port", receiver.ports[0]}}}).dump();
        auto r = test_support::runProgram({TESSARY_CLI_BINARY, "-v", "module", "fennick", link.cadu_file, work.path + "/out", "--server_address=127.0.0.1", "--rs_i=0",
                                           "--cadu_size=" + std::to_string(2012 * 8), "--mpdu_size=2000", "--apids=" + apids},
                                          {{"HOME", home.path}});
        auto received = receiver.collect();
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(received[0].size(), c.apid == 200 ? 1u : 0u);
    }
}
