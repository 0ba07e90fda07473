/*
 * Wraps sample-by-sample gain loops as stream blocks with adjustable settings. Settings live in
 * public fields, and init() copies them into a separate running loop; a change through the setting
 * table calls init() again. process() holds a mutex while the loop works through a buffer, so
 * restarts and the readouts of gain, bias or level wait for the buffer in progress. Templates
 * cover complex and real samples, except for the bias block, which is real only.
 */
#include "dsp/agc/agc.h"

#include "dsp/agc/agc_bias.h"
#include "dsp/agc/agc_fast.h"
#include "dsp/block_settings.h"

#include <type_traits>
#include <volk/volk.h>

namespace corvane::ndsp
{
    namespace
    {
        template <typename T>
        std::vector<BlockIO> port(const char *name)
        {
            return {{name, std::is_same_v<T, complex_t> ? COMPLEX : FLOAT, nullptr, nullptr}};
        }
        template <typename T>
        const char *letters()
        {
            // Keeps the two instantiations apart by id: AGCFastBlock<float> becomes "agc_fast_ff",
            // AGCBlock<complex_t> becomes "agc_cc".
            return std::is_same_v<T, complex_t> ? "_cc" : "_ff";
        }
    } // namespace

    template <typename T>
    AGCBlockBase<T>::AGCBlockBase(std::string id) : BlockSimple<T, T>(id, port<T>("in"), port<T>("out"))
    {
        auto restart = [this] { this->init(); };
        this->setting_table = {
            boundSetting("rate", "float", rate).named("Rate").then(restart),
            boundSetting("reference", "float", reference).named("Reference").then(restart),
            boundSetting("gain", "float", gain).named("Gain").then(restart),
            boundSetting("max_gain", "float", max_gain).named("Max Gain").then(restart),
        };
        // Runs this class's own init() even for a derived block, as virtual calls do inside a
        // constructor.
        init();
    }

    template <typename T>
    void AGCBlockBase<T>::init()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        loop.rate = rate;
        loop.reference = reference;
        // Copying gain as well discards what the loop had adapted to: if it had climbed from 1 to
        // 40, a change of max_gain alone sends it back to 1.
        loop.gain = gain;
        loop.max_gain = max_gain;
    }

    template <typename T>
    float AGCBlockBase<T>::current_gain()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        return loop.gain;
    }

    template <typename T>
    AGCBlock<T>::AGCBlock() : AGCBlockBase<T>(std::string("agc") + letters<T>())
    {
    }

    template <typename T>
    uint32_t AGCBlock<T>::process(T *input, uint32_t n, T *output)
    {
        std::lock_guard<std::mutex> lock(this->loop_mtx);
        this->loop.process(input, output, n);
        return n;
    }

    template <typename T>
    AGCFastBlock<T>::AGCFastBlock() : AGCBlockBase<T>(std::string("agc_fast") + letters<T>())
    {
    }

    template <typename T>
    uint32_t AGCFastBlock<T>::process(T *input, uint32_t n, T *output)
    {
        // Grows and never shrinks: after a call with 8192 samples, one with 4096 reuses the
        // storage. It needs no lock because process() is its sole user.
        if (magnitudes.size() < n)
            magnitudes.resize(n);
        if constexpr (std::is_same_v<T, complex_t>)
            volk_32fc_magnitude_32f(magnitudes.data(), (const lv_32fc_t *)input, n);
        else
            for (uint32_t i = 0; i < n; i++)
                magnitudes[i] = std::fabs(input[i]);
        std::lock_guard<std::mutex> lock(this->loop_mtx);
        this->loop.process_with_magnitudes(input, magnitudes.data(), output, n);
        return n;
    }

    AGCBiasBlock::AGCBiasBlock() : BlockSimple<float, float>("agc_bias", port<float>("in"), port<float>("out"))
    {
        auto restart = [this] { init(); };
        setting_table = {
            boundSetting("target", "float", target).then(restart),
            boundSetting("bias", "float", bias_rate).then(restart),
            boundSetting("gain", "float", gain_rate).then(restart),
        };
        init();
    }

    void AGCBiasBlock::init()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        loop.target = target;
        loop.bias_rate = bias_rate;
        // The key "gain" sets the smoothing rate of the level estimate, not a gain factor.
        loop.level_rate = gain_rate;
        loop.reset();
    }

    uint32_t AGCBiasBlock::process(float *input, uint32_t n, float *output)
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        loop.process(input, output, n);
        return n;
    }

    float AGCBiasBlock::bias_estimate()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        return loop.bias;
    }

    float AGCBiasBlock::level_estimate()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        return loop.level;
    }

    // The member bodies are visible only here, so a further sample type needs its own lines or its
    // users fail to link.
    template class AGCBlockBase<complex_t>;
    template class AGCBlockBase<float>;
    template class AGCBlock<complex_t>;
    template class AGCBlock<float>;
    template class AGCFastBlock<complex_t>;
    template class AGCFastBlock<float>;
} // namespace corvane::ndsp
