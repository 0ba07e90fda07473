/*
 * Recovers PSK symbols from complex baseband through an RRC filter, gain control, carrier loop and
 * clock recovery, ending in a splitter that feeds the output and a signal-to-noise estimator.
 * AFTER decides whether the loop runs behind the clock recovery or ahead of it, and chain() gives
 * the order that linking, starting and stopping follow. The chain's own settings live in the
 * setting table under settings_mtx; other keys with an inner block's prefix go straight to that
 * block. start() checks that the blocks are stopped, links them in init() and starts them.
 */
#include "dsp/hier/psk_demod.h"

#include "common/dsp/block.h"
#include "dsp/block_settings.h"
#include "dsp/hier/inner_blocks.h"
#include "utils/strings.h"

#include <cmath>

namespace corvane::ndsp
{
    namespace
    {
        // Ties the prefix of a key to the inner block that answers for it; name_prefix goes before
        // the names in the settings list.
        struct Inner
        {
            const char *prefix;
            const char *name_prefix;
            Block *block;
        };

        bool startsWith(const std::string &key, const std::string &prefix) { return key.compare(0, prefix.size(), prefix) == 0; }

        std::string withoutPrefix(std::string key, const std::string &prefix)
        {
            replaceAllStr(key, prefix, "");
            return key;
        }
    } // namespace

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::PSKDemodChain(std::string id)
        : Block(id, {}, {})
    {
        // Written directly: the filter designs its taps only once a rate is set.
        rrc.gain = 1.0;
        rrc.samplerate = 6e6;
        rrc.symbolrate = 2e6;
        rrc.alpha = 0.35;
        rrc.ntaps = 31;
        // The named outputs must exist before get_outputs(), get_output() and init() ask for them
        // by id.
        splitter.add_output("main", true);
        splitter.add_output("snr", true);
        agc.set_cfg("reference", 0.6);

        // Builds the entry for one rate; either one, when written, updates both the filter and the
        // clock recovery, as these need the pair.
        auto rate = [this](const char *key, double &member)
        {
            return customSetting(key, "float", lockedReader(settings_mtx, member),
                                 [this, key, &member](const nlohmann::json &value)
                                 {
                                     double r = readDoubleSetting(value);
                                     // Samples per symbol come from the ratio: a rate of 0, below
                                     // 0 or not finite would send the clock recovery's period to
                                     // infinity, below 0 or NaN.
                                     if (!(r > 0) || !std::isfinite(r))
                                         throw TESSARY_ERROR("The " + std::string(key) + " must be a positive number, got " + jsonText(value));
                                     double sr, sy;
                                     {
                                         // The new rate is stored and the pair read under one
                                         // lock, so the ratio cannot mix two writes; the lock is
                                         // gone before the inner blocks are called.
                                         std::lock_guard<std::mutex> lock(settings_mtx);
                                         member = r;
                                         sr = samplerate;
                                         sy = symbolrate;
                                     }
                                     int code = 0;
                                     code = std::max(code, rrc.set_cfg("samplerate", sr));
                                     code = std::max(code, rrc.set_cfg("symbolrate", sy));
                                     // Samples per symbol: 6e6 / 2e6 gives 3.
                                     code = std::max(code, rec.set_cfg("omega", sr / sy));
                                     return code;
                                 });
        };
        this->setting_table = {
            customSetting("constellation", "string", lockedReader(settings_mtx, constellation),
                          [this](const nlohmann::json &value)
                          {
                              if (!value.is_string() || (value != "bpsk" && value != "qpsk"))
                                  return 3;
                              {
                                  std::lock_guard<std::mutex> lock(settings_mtx);
                                  constellation = value.get<std::string>();
                              }
                              // The order is the number of phases, 2 for BPSK and 4 for QPSK.
                              return pll.set_cfg("order", value == "bpsk" ? 2 : 4);
                          })
                .describedBy([](nlohmann::ordered_json &entry) { entry["list"] = {"bpsk", "qpsk"}; }),
            rate("samplerate", samplerate),
            rate("symbolrate", symbolrate),
            customSetting("advanced", "bool", lockedReader(settings_mtx, advanced),
                          [this](const nlohmann::json &value)
                          {
                              // Converted before it is stored: a value that is not a boolean
                              // throws here and leaves the flag alone.
                              bool on = value.get<bool>();
                              std::lock_guard<std::mutex> lock(settings_mtx);
                              advanced = on;
                              return 1; // the list changed
                          }),
            // A write goes to the loop, which ignores it.
            customSetting(
                "pll_freq", "stat", [this] { return dsp::rad_to_hz(pll.get_cfg("freq").template get<double>(), loop_rate()); },
                [this](const nlohmann::json &value) { return pll.set_cfg("freq", value); }),
            // Refused like an unknown key.
            customSetting("snr", "stat", [this] { return snr_est.get_cfg("snr"); }, [](const nlohmann::json &) { return 3; }),
        };
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::~PSKDemodChain() = default;

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    std::vector<Block *> PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::chain()
    {
        // init() counts on the last two places: the splitter ends the row of links, and the
        // estimator is fed from its "snr" output.
        if constexpr (AFTER)
            return {&rrc, &agc, &rec, &pll, &splitter, &snr_est};
        else
            return {&rrc, &agc, &pll, &rec, &splitter, &snr_est};
    }

    // Rate of the samples the loop sees, needed to turn its radians per sample into Hz; behind the
    // clock recovery there is one sample per symbol. A step of 0.1 rad is about 95.5 kHz at 6 MS/s
    // but 31.8 kHz at 2 MS/s. It takes settings_mtx, so callers must not hold it.
    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    double PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::loop_rate()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        return AFTER ? symbolrate : samplerate;
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    std::vector<BlockIO> PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::get_inputs()
    {
        return rrc.get_inputs();
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    std::vector<BlockIO> PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::get_outputs()
    {
        return {splitter.get_output_by_id("main")};
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    void PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::set_input(BlockIO io, int index)
    {
        rrc.set_input(io, index);
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    BlockIO PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::get_output(int, int depth)
    {
        // Taken by reference so that a new stream is stored in the splitter's own output and not
        // in a copy.
        BlockIO &main = splitter.get_output_by_id("main");
        // A depth of 0 hands back the stream already there, and a running splitter keeps its own,
        // since replacing it would cut off its worker.
        if (depth > 0 && !splitter.running())
            main.stream = std::make_shared<DSPStream>(depth);
        return main;
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    bool PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::work()
    {
        return false;
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    nlohmann::ordered_json PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::get_cfg_list()
    {
        // Built before the lock is taken: the readers in the setting table lock settings_mtx
        // themselves.
        nlohmann::ordered_json list = Block::get_cfg_list();

        bool show_inner;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            show_inner = advanced;
        }
        if (!show_inner)
            return list;
        for (const Inner &inner : {Inner{"rrc_", "RRC ", &rrc}, Inner{"agc_", "AGC ", &agc}, Inner{"rec_", "Rec ", &rec}, Inner{"pll_", "PLL ", &pll}})
        {
            nlohmann::ordered_json entries = inner.block->get_cfg_list();
            // A block may answer with something other than an object, such as null, and is then
            // passed over.
            if (!entries.is_object())
                continue;
            for (auto &item : entries.items())
            {
                nlohmann::ordered_json entry = item.value();
                if (entry.is_object() && entry.contains("name"))
                    entry["name"] = inner.name_prefix + entry["name"].get<std::string>();
                // The loop's "freq" lands on the chain's own "pll_freq" and keeps its place.
                list[inner.prefix + item.key()] = entry;
            }
        }
        return list;
    }

    // Takes the keys the setting table does not hold, so "pll_freq" is answered there in Hz and
    // not here. "rec_omega" reaches the clock recovery as "omega". The "advanced" flag affects the
    // list only and is not consulted here.
    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    nlohmann::json PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::get_other_cfg(const std::string &key)
    {
        for (const Inner &inner : {Inner{"rrc_", "", &rrc}, Inner{"agc_", "", &agc}, Inner{"rec_", "", &rec}, Inner{"pll_", "", &pll}})
            if (startsWith(key, inner.prefix))
                return inner.block->get_cfg(withoutPrefix(key, inner.prefix));
        return nullptr;
    }

    // A value written here goes past the chain's own settings: "rec_omega" holds until the next
    // write of either rate, which sets it again from the ratio.
    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    int PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::set_other_cfg(const std::string &key, const nlohmann::json &value)
    {
        for (const Inner &inner : {Inner{"rrc_", "", &rrc}, Inner{"agc_", "", &agc}, Inner{"rec_", "", &rec}, Inner{"pll_", "", &pll}})
            if (startsWith(key, inner.prefix))
                return inner.block->set_cfg(withoutPrefix(key, inner.prefix), value);
        return 3;
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    void PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::init()
    {
        // With six blocks the loop makes four links, i = 0 to 3, and ends at the splitter in place
        // 4.
        std::vector<Block *> blocks = chain();
        // Filter to splitter, each link a new stream of depth 4; the estimator hangs on "snr".
        for (size_t i = 0; i + 2 < blocks.size(); i++)
            blocks[i + 1]->link(blocks[i], 0, 0, 4);
        snr_est.set_input(splitter.get_output_by_id("snr"), 0);
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    void PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::start()
    {
        std::vector<Block *> blocks = chain();
        checkInnerBlocksStopped(blocks);
        // Linking replaces the streams, so it must come between the check and the start.
        init();
        startInnerBlocks(blocks);
    }

    template <typename RRC, typename AGC, typename REC, typename COSTAS, bool AFTER>
    void PSKDemodChain<RRC, AGC, REC, COSTAS, AFTER>::stop(bool stop_proper, bool)
    {
        stopInnerBlocks(chain(), stop_proper);
    }

    // The template bodies are defined here, so each combination in use needs its own line; another
    // one would fail to link. The first runs the loop before the clock recovery, the other two
    // after it.
    template class PSKDemodChain<RRC_Block<FIRBlock<complex_t, float>>, AGCBlock<complex_t>, MMClockRecoveryBlock<complex_t>, CostasBlock, false>;
    template class PSKDemodChain<RRC_Block<FIRBlock<complex_t, float>>, AGCBlock<complex_t>, MMClockRecoveryBlock<complex_t>, CostasBlock, true>;
    template class PSKDemodChain<RRC_Block<FFTFilterBlock<complex_t, float>>, AGCFastBlock<complex_t>, MMClockRecoveryFastBlock<complex_t>, CostasFastBlock, true>;
} // namespace corvane::ndsp
