/*
 * Checks how tracking settings turn into JSON and back: tracked objects with their downlinks,
 * lists of such objects, and the auto-track options. The fixture swaps the global pipeline list
 * for two small pipelines, so the selectors inside the downlinks have known ids, parameters and
 * steps to work with. Most cases go through the write and read helpers, which start from a fresh
 * value each time, so a member the JSON leaves out shows its default. The later cases cover
 * rejected input: which errors reach the caller, which are logged and skipped, and when a fallback
 * replaces the whole result.
 */
#include "tracking/tracking_records.h"

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_selector.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using ojson = nlohmann::ordered_json;

namespace
{
    // Two loaded pipelines for the selectors to choose from, in place of the shipped ones.
    class TrackingRecords : public ::testing::Test
    {
    protected:
        // The pipeline list is global to the test program, so it is held here by value while a
        // test runs; later tests would otherwise see the two made-up pipelines.
        std::vector<pipeline::Pipeline> saved_pipelines;
        nlohmann::ordered_json saved_json;

        void SetUp() override
        {
            saved_pipelines = pipeline::pipelines;
            saved_json = pipeline::pipelines_json;
            pipeline::pipelines.clear();
            // The order matters: ReadErrors expects alpha_link to remain selected when a name is
            // not found, while tests that select a pipeline use beta_link, so a selection that had
            // no effect would show.
            for (std::string id : {"alpha_link", "beta_link"})
            {
                pipeline::Pipeline p;
                p.id = id;
                p.name = id == "alpha_link" ? "Alpha" : "Beta";
                p.live = true;
                p.parameters = {{"symbolrate", {{"type", "int"}, {"name", "Symbol rate"}, {"value", 1000}}}, {"invert", {{"type", "bool"}, {"name", "Invert"}, {"value", false}}}};
                // The three steps cover the cases of work_params: no module at all, a module with
                // two parameters, and a module with none. Only "soft" should appear in the written
                // JSON.
                p.steps = {{"baseband", "", nullptr, ""}, {"soft", "psk_demod", {{"rrc_alpha", 0.5}, {"pll_bw", 0.004}}, ""}, {"cadu", "ccsds_decoder", {}, ""}};
                pipeline::pipelines.push_back(p);
            }
        }
        void TearDown() override
        {
            pipeline::pipelines = saved_pipelines;
            pipeline::pipelines_json = saved_json;
        }
    };

    ojson write(const TrackedObject &obj)
    {
        ojson j;
        to_json(j, obj);
        return j;
    }

    // The target is default-constructed, not reused, so whatever the JSON does not set keeps the
    // value a new TrackedObject has.
    TrackedObject read(const ojson &j)
    {
        TrackedObject obj;
        from_json(j, obj);
        return obj;
    }

    TEST_F(TrackingRecords, RoundTripOfEveryField)
    {
        TrackedObject obj;
        obj.norad = 33591;
        obj.min_elevation = 12.5f;
        obj.downlinks.resize(2);
        obj.downlinks[0].frequency = 137100000;
        obj.downlinks[0].record = true;
        obj.downlinks[0].baseband_format = dsp::BasebandType(dsp::BasebandType::ZIQ, 16);
        obj.downlinks[0].baseband_decimation = 4;
        obj.downlinks[1].frequency = 1698000000;
        obj.downlinks[1].live = true;
        // Selection comes before the edits because the step change below is made on
        // selected_pipeline, which must already be beta_link.
        obj.downlinks[1].pipeline_selector->select_pipeline("beta_link");
        obj.downlinks[1].pipeline_selector->setParameters({{"symbolrate", 2000}});
        // Index 1 is the "soft" step from SetUp; 0.01 differs from its initial 0.004, so a lost
        // override cannot pass unnoticed.
        obj.downlinks[1].pipeline_selector->selected_pipeline.steps[1].parameters["pll_bw"] = 0.01;

        ojson j = write(obj);
        // Keys in the order of the file format.
        std::vector<std::string> keys;
        for (auto &item : j.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"norad", "min_elevation", "downlinks"}));
        keys.clear();
        for (auto &item : j["downlinks"][0].items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"frequency", "record", "live", "pipeline_name", "pipeline_params", "baseband_format",
                                                  "baseband_decimation", "ziq_depth", "work_params"}));
        EXPECT_EQ(j["downlinks"][0]["baseband_format"], "ziq");
        EXPECT_EQ(j["downlinks"][0]["ziq_depth"], 16);
        EXPECT_EQ(j["downlinks"][1]["pipeline_name"], "beta_link");
        // The depth accompanies only the ziq format: downlink 0 has it, while downlink 1 was left
        // at its default format.
        EXPECT_FALSE(j["downlinks"][1].contains("ziq_depth"));
        EXPECT_EQ(j["downlinks"][1]["work_params"]["soft"]["psk_demod"]["pll_bw"], 0.01);
        // Steps without parameters write nothing.
        EXPECT_FALSE(j["downlinks"][1]["work_params"].contains("cadu"));
        EXPECT_FALSE(j["downlinks"][1]["work_params"].contains("baseband"));

        // Through text and back into a fresh object.
        TrackedObject back = read(ojson::parse(j.dump()));
        EXPECT_EQ(back.norad, 33591);
        EXPECT_EQ(back.min_elevation, 12.5f);
        // ASSERT rather than EXPECT, since the lines below index both downlinks and would run past
        // the end of a shorter list.
        ASSERT_EQ(back.downlinks.size(), 2u);
        EXPECT_EQ(back.downlinks[0].frequency, 137100000u);
        EXPECT_TRUE(back.downlinks[0].record);
        EXPECT_FALSE(back.downlinks[0].live);
        EXPECT_EQ(back.downlinks[0].baseband_format, dsp::BasebandType(dsp::BasebandType::ZIQ, 16));
        EXPECT_EQ(back.downlinks[0].baseband_decimation, 4);
        EXPECT_EQ(back.downlinks[1].pipeline_selector->selected_pipeline.id, "beta_link");
        // The pipeline declares symbolrate with the value 1000, so 2000 can only have come from
        // the JSON.
        EXPECT_EQ(back.downlinks[1].pipeline_selector->getParameters()["symbolrate"], 2000);
        EXPECT_EQ(back.downlinks[1].pipeline_selector->selected_pipeline.steps[1].parameters["pll_bw"], 0.01);
        EXPECT_EQ(back.downlinks[1].baseband_format, dsp::BasebandType(dsp::BasebandType::CS_16, 8));
        // Writing the reloaded object must give the same document. Objects in ordered_json compare
        // as sequences, so key order counts as well as values.
        EXPECT_EQ(write(back), j);
    }

    TEST_F(TrackingRecords, OptionalMembersAndDefaults)
    {
        TrackedObject plain;
        plain.norad = 25338;
        ojson j = write(plain);
        EXPECT_FALSE(j.contains("min_elevation"));
        EXPECT_EQ(read(j).min_elevation, 0.0f);

        // No downlinks: written as the number alone; read back with the fresh object's one.
        plain.downlinks.clear();
        j = write(plain);
        EXPECT_EQ(j, (ojson{{"norad", 25338}}));
        TrackedObject back = read(j);
        // An emptied list is written without a "downlinks" key, and an absent key leaves the
        // default downlink in place. So zero downlinks become one after this round trip, unlike
        // the explicit empty array or null further down.
        ASSERT_EQ(back.downlinks.size(), 1u);
        EXPECT_EQ(back.downlinks[0].frequency, 100000000u);

        // An entry without a frequency keeps its defaults but still counts.
        back = read(ojson::parse(R"({"norad": 1, "downlinks": [{"record": true, "baseband_format": "cs8"}, {"frequency": 5}]})"));
        ASSERT_EQ(back.downlinks.size(), 2u);
        // Without a frequency the entry's other members are not applied: "record": true stays
        // false here, and "cs8" leaves the format at CS_16.
        EXPECT_FALSE(back.downlinks[0].record);
        EXPECT_EQ(back.downlinks[0].frequency, 100000000u);
        EXPECT_EQ(back.downlinks[0].baseband_format, dsp::BasebandType(dsp::BasebandType::CS_16, 8));
        EXPECT_EQ(back.downlinks[0].baseband_decimation, 1);
        EXPECT_EQ(back.downlinks[1].frequency, 5u);

        // An empty array or null empties the list.
        EXPECT_TRUE(read(ojson::parse(R"({"norad": 1, "downlinks": []})")).downlinks.empty());
        EXPECT_TRUE(read(ojson::parse(R"({"norad": 1, "downlinks": null})")).downlinks.empty());
    }

    TEST_F(TrackingRecords, SingleDownlinkFormFillsTheFirstAndIgnoresTheList)
    {
        auto back = read(ojson::parse(R"({"norad": 7, "frequency": 1234, "live": true, "pipeline_name": "beta_link",
                                          "pipeline_params": {"symbolrate": 5}, "downlinks": [{"frequency": 1}, {"frequency": 2}]})"));
        // The top-level frequency takes precedence: the list holds two entries (1 and 2), yet one
        // downlink results, tuned to 1234.
        ASSERT_EQ(back.downlinks.size(), 1u);
        EXPECT_EQ(back.downlinks[0].frequency, 1234u);
        EXPECT_TRUE(back.downlinks[0].live);
        EXPECT_EQ(back.downlinks[0].pipeline_selector->selected_pipeline.id, "beta_link");
        EXPECT_EQ(back.downlinks[0].pipeline_selector->getParameters()["symbolrate"], 5);
    }

    TEST_F(TrackingRecords, ReadErrors)
    {
        struct Case
        {
            const char *json;
            // A fragment looked for anywhere in what(), so the library's own prefix and wording
            // around it do not matter.
            const char *message;
        };
        std::vector<Case> cases = {
            {R"({"downlinks": []})", "norad"},
            {R"({"norad": "x"})", "type must be number"},
            {R"({"norad": 1, "downlinks": [{"frequency": 1, "record": 1}]})", "type must be boolean"},
            {R"({"norad": 1, "downlinks": [{"frequency": 1, "baseband_format": "s24"}]})", "Unknown baseband type s24"},
            {R"({"norad": 1, "downlinks": {"frequency": 1}})", "type must be array"},
            {R"([1, 2])", ""},
        };
        for (auto &c : cases)
        {
            try
            {
                read(ojson::parse(c.json));
                // Reached only if nothing was thrown. It records a failure without leaving the
                // loop, so the remaining cases still run.
                ADD_FAILURE() << c.json << " was read";
            }
            catch (std::exception &e)
            {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.json << ": " << e.what();
            }
        }
        // An unknown pipeline is logged and leaves the selection.
        test_support::LogCapture log;
        // The frequency is given so that the entry's pipeline_name is considered at all.
        auto back = read(ojson::parse(R"({"norad": 1, "downlinks": [{"frequency": 1, "pipeline_name": "gamma"}]})"));
        EXPECT_EQ(back.downlinks[0].pipeline_selector->selected_pipeline.id, "alpha_link");
        EXPECT_TRUE(log.hasLine("Could not find pipeline gamma!"));
    }

    TEST_F(TrackingRecords, ListReaderSkipsOnlyTheBadElement)
    {
        test_support::LogCapture log;
        auto list = trackedObjectsFromJson(nlohmann::json::parse(R"([{"norad": 1}, {"norad": "bad"}, {"no": 3}, {"norad": 4}])"));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].norad, 1);
        EXPECT_EQ(list[1].norad, 4);
        // One line for the norad of the wrong type and one for the missing norad; the survivors, 1
        // and 4, keep their order.
        EXPECT_EQ(log.count("Skipping tracked object"), 2);
        try
        {
            trackedObjectsFromJson(nlohmann::json::parse(R"({"norad": 1})"));
            ADD_FAILURE() << "an object was read as a list";
        }
        catch (nlohmann::json::type_error &e)
        {
            // 302 is the JSON library's id for a value of the wrong type. A document that is not
            // an array throws to the caller instead of being skipped like a bad element.
            EXPECT_EQ(e.id, 302);
        }
        // Written and read back as a list.
        auto again = trackedObjectsFromJson(trackedObjectsToJson(list));
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[1].norad, 4);
    }

    TEST(AutoTrackOptions, ReadingAndWriting)
    {
        // Every field differs from zero or false, so a value taken from the fallback can be told
        // from a default one.
        AutoTrackCfg fallback{45, true, true, true};
        auto cfg = getValueOrDefault<AutoTrackCfg>(nlohmann::json(), fallback);
        EXPECT_EQ(cfg.autotrack_min_elevation, 0);
        EXPECT_FALSE(cfg.stop_sdr_when_idle || cfg.multi_mode || cfg.use_localtime);
        // A missing key reads as zero or false, not as the fallback's value: the elevation becomes
        // 0, not 45.
        cfg = getValueOrDefault<AutoTrackCfg>(nlohmann::json{{"multi_mode", true}}, fallback);
        EXPECT_EQ(cfg.autotrack_min_elevation, 0);
        EXPECT_FALSE(cfg.stop_sdr_when_idle);
        EXPECT_TRUE(cfg.multi_mode);
        EXPECT_FALSE(cfg.use_localtime);
        // One member of the wrong type discards the whole object. The valid "stop_sdr_when_idle":
        // false is dropped too, and the fallback's true is returned.
        cfg = getValueOrDefault<AutoTrackCfg>(nlohmann::json{{"multi_mode", "yes"}, {"stop_sdr_when_idle", false}}, fallback);
        EXPECT_EQ(cfg.autotrack_min_elevation, 45);
        EXPECT_TRUE(cfg.stop_sdr_when_idle);

        // 10.5 is exact in binary, so the float prints as 10.5 without extra digits in the text
        // compared below.
        nlohmann::ordered_json j = AutoTrackCfg{10.5f, true, false, true};
        EXPECT_EQ(j.dump(), R"({"autotrack_min_elevation":10.5,"stop_sdr_when_idle":true,"multi_mode":false,"use_localtime":true})");
        cfg = getValueOrDefault<AutoTrackCfg>(nlohmann::json(j), fallback);
        EXPECT_EQ(cfg.autotrack_min_elevation, 10.5f);
        EXPECT_TRUE(cfg.use_localtime);
    }
} // namespace
