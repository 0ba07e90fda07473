#pragma once

namespace dsp
{
    // Removes the DC component with a one-pole running average: estimate = estimate · (1 − rate)
    // + x · rate, out = x − estimate, the estimate already holding x. The components of a
    // complex sample are averaged apart. Rate 0.0001 is a 10000-sample time constant. The
    // kernel both engines' IQ correction blocks run.
    template <typename T>
    class DCRemover
    {
    public:
        explicit DCRemover(float rate) : alpha(rate), beta(1.0f - rate) {}

        // out may be in. n <= 0 does nothing.
        void process(const T *in, T *out, int n)
        {
            T a = acc;
            for (int i = 0; i < n; i++)
            {
                T x = in[i];
                a = a * beta + x * alpha;
                out[i] = x - a;
            }
            acc = a;
        }

        void reset() { acc = T{}; }
        T estimate() const { return acc; }

    private:
        float alpha;
        float beta;
        T acc{};
    };
} // namespace dsp
