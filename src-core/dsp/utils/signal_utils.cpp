// Small one-input blocks that change sample values and keep the stream's buffers as they are:
// blanker, IQ correction, delay of the imaginary part, exponentiation, instantaneous power.

#include "dsp/block_settings.h"
#include "dsp/utils/blanker.h"
#include "dsp/utils/correct_iq.h"
#include "dsp/utils/cyclostationary_analysis.h"
#include "dsp/utils/delay_one_imag.h"
#include "dsp/utils/exponentiate.h"
#include "dsp/utils/sample_type.h"

#include <volk/volk.h>

#include <cstring>

namespace corvane::ndsp
{
    namespace
    {
        // Builds the id of a block whose input and output share one type: "blanker" becomes
        // "blanker_cc" for complex_t and "blanker_ff" for float.
        template <typename T>
        std::string sameTypeId(std::string name)
        {
            return name + "_" + sampleTypeLetter<T>() + sampleTypeLetter<T>();
        }
    } // namespace

    // ---------------------------------------------------------------- blanker

    template <typename T>
    BlankerBlock<T>::BlankerBlock()
        : BlockSimple<T, T>(sameTypeId<T>("blanker"), {{"in", sampleIOType<T>(), nullptr, nullptr}},
                            {{"out", sampleIOType<T>(), nullptr, nullptr}})
    {
        this->setting_table = {boundSetting("blank", "bool", blank).named("Blank")};
    }

    template <typename T>
    BlankerBlock<T>::~BlankerBlock() = default;

    template <typename T>
    void BlankerBlock<T>::init()
    {
    }

    template <typename T>
    uint32_t BlankerBlock<T>::process(T *input, uint32_t count, T *output)
    {
        // The flag is read once, so a buffer is either blanked whole or copied whole. Blanking
        // still returns count samples, which keeps the stream's timing; all-zero bytes are 0.0 in
        // each float component.
        if (blank.load())
            std::memset((void *)output, 0, (size_t)count * sizeof(T));
        else
            std::memcpy((void *)output, input, (size_t)count * sizeof(T));
        return count;
    }

    // ---------------------------------------------------------------- IQ correction

    template <typename T>
    CorrectIQBlock<T>::CorrectIQBlock()
        : BlockSimple<T, T>(sameTypeId<T>("correct_iq"), {{"in", sampleIOType<T>(), nullptr, nullptr}},
                            {{"out", sampleIOType<T>(), nullptr, nullptr}})
    {
    }

    template <typename T>
    CorrectIQBlock<T>::~CorrectIQBlock() = default;

    // The remover is a member that runs on from buffer to buffer, so its state is reset here and
    // not in process(), where a reset would break the correction at each buffer boundary.
    template <typename T>
    void CorrectIQBlock<T>::init()
    {
        remover.reset();
    }

    template <typename T>
    uint32_t CorrectIQBlock<T>::process(T *input, uint32_t count, T *output)
    {
        remover.process(input, output, (int)count);
        return count;
    }

    // ---------------------------------------------------------------- delay of the imaginary part

    DelayOneImagBlock::DelayOneImagBlock()
        : BlockSimple("delay_one_imag_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
    }

    DelayOneImagBlock::~DelayOneImagBlock() = default;

    // Leaves the delay object alone, so the imaginary part it holds survives a call to init().
    void DelayOneImagBlock::init()
    {
    }

    uint32_t DelayOneImagBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        delay.process(input, output, (int)count); // an empty buffer keeps the held sample
        return count;
    }

    // ---------------------------------------------------------------- exponentiate

    ExponentiateBlock::ExponentiateBlock()
        : BlockSimple("exponantiate_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        // The worker never computes with expo directly: a change raises needs_reinit, and
        // process() copies the value into current_expo before its next buffer.
        setting_table = {boundSetting("expo", "uint", expo,
                                      [](const nlohmann::json &value)
                                      {
                                          // A negative value would wrap to billions of passes per buffer.
                                          int e = readIntSetting(value);
                                          // Checked while the value is still a signed int, before
                                          // the cast. The upper limit also bounds the work, as the
                                          // number of multiply passes over a buffer grows with the
                                          // exponent.
                                          if (e < 0 || e > max_expo)
                                              throw TESSARY_ERROR("Exponent " + jsonText(value) + " is outside 0 to " + std::to_string(max_expo));
                                          return (uint32_t)e;
                                      })
                             .then([this] { needs_reinit = true; })};
    }

    ExponentiateBlock::~ExponentiateBlock() = default;

    void ExponentiateBlock::init()
    {
        current_expo = expo.load();
    }

    // Raises each sample to the power by repeated multiplication over the whole buffer. The input
    // is read again in each pass, so output must not share memory with it.
    uint32_t ExponentiateBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        // The flag is cleared before init() reads expo. A change that arrives in between raises it
        // again and is taken up at the next buffer instead of being lost.
        if (needs_reinit.exchange(false))
            init();
        lv_32fc_t *out = (lv_32fc_t *)output;
        const lv_32fc_t *in = (const lv_32fc_t *)input;
        volk_32fc_x2_multiply_32fc(out, in, in, count);
        // The line above left x² in out, and each pass adds one more factor of x. With
        // current_expo 4, k runs through 2 and 3, giving x³ and then x⁴.
        for (uint32_t k = 2; k < current_expo; k++)
            volk_32fc_x2_multiply_32fc(out, out, in, count);
        return count;
    }

    // ---------------------------------------------------------------- instantaneous power

    CyclostationaryAnalysis::CyclostationaryAnalysis()
        : BlockSimple("cyclostationary_analysis_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
    {
    }

    CyclostationaryAnalysis::~CyclostationaryAnalysis() = default;

    void CyclostationaryAnalysis::init()
    {
    }

    // Each output depends on its own input sample alone, so buffer boundaries do not matter: 3 +
    // 4j gives 25, with no square root taken.
    uint32_t CyclostationaryAnalysis::process(complex_t *input, uint32_t count, float *output)
    {
        // |conj(x)·x| is |x|²: one pass instead of conjugate, product and magnitude.
        volk_32fc_magnitude_squared_32f(output, (const lv_32fc_t *)input, count);
        return count;
    }

    // The member templates are defined in this source file, so other sources can link only against
    // the types instantiated here. Another sample type needs its own line.
    template class BlankerBlock<complex_t>;
    template class BlankerBlock<float>;
    template class CorrectIQBlock<complex_t>;
    template class CorrectIQBlock<float>;
} // namespace corvane::ndsp
