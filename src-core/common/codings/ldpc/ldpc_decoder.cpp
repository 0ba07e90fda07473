/*
 * Maps algorithm names to enum values and picks the LDPC decoder to use for a matrix.
 * get_best_ldpc_decoder collects factories through an event, lets choose_ldpc_decoder_name pick
 * one by CPU features and an environment override, then builds the decoder and checks it before
 * handing it over. The choice is kept apart from the event bus and the environment, so it depends
 * on its arguments alone.
 */
#include "common/codings/ldpc/ldpc_decoder.h"
#include "common/codings/ldpc/ldpc_decoder_generic.h"

#include "common/platform/cpu_features.h"
#include "core/event_bus.h"
#include "core/logger.h"

#include <cstdlib>
#include <stdexcept>

namespace codings
{
    namespace ldpc
    {
        // Accepts long names and short aliases, matched exactly and with case; an unknown name
        // throws instead of falling back to a default.
        ldpc_algorithm_t ldpc_algorithm_from_string(std::string name)
        {
            static const std::map<std::string, ldpc_algorithm_t> names = {
                {"min_sum", LDPC_MIN_SUM},
                {"ms", LDPC_MIN_SUM},
                {"normalized_min_sum", LDPC_NORMALIZED_MIN_SUM},
                {"nms", LDPC_NORMALIZED_MIN_SUM},
                {"self_corrected_min_sum", LDPC_SELF_CORRECTED_MIN_SUM},
                {"scms", LDPC_SELF_CORRECTED_MIN_SUM},
                {"sum_product", LDPC_SUM_PRODUCT},
                {"belief_propagation", LDPC_SUM_PRODUCT},
                {"bp", LDPC_SUM_PRODUCT},
                {"layered_min_sum", LDPC_LAYERED_MIN_SUM},
                {"lms", LDPC_LAYERED_MIN_SUM},
                {"layered_normalized_min_sum", LDPC_LAYERED_NORMALIZED_MIN_SUM},
                {"lnms", LDPC_LAYERED_NORMALIZED_MIN_SUM},
                {"layered_nms", LDPC_LAYERED_NORMALIZED_MIN_SUM},
            };
            auto it = names.find(name);
            if (it == names.end())
                throw std::runtime_error("Invalid LDPC algorithm " + name);
            return it->second;
        }

        // Gives the long form, which ldpc_algorithm_from_string reads back: "bp" parses to the
        // value that prints as "sum_product". Values outside the enum print as "min_sum", in line
        // with the generic decoder, which runs min-sum for them.
        std::string ldpc_algorithm_to_string(ldpc_algorithm_t algorithm)
        {
            switch (algorithm)
            {
            case LDPC_NORMALIZED_MIN_SUM:
                return "normalized_min_sum";
            case LDPC_SELF_CORRECTED_MIN_SUM:
                return "self_corrected_min_sum";
            case LDPC_SUM_PRODUCT:
                return "sum_product";
            case LDPC_LAYERED_MIN_SUM:
                return "layered_min_sum";
            case LDPC_LAYERED_NORMALIZED_MIN_SUM:
                return "layered_normalized_min_sum";
            default:
                return "min_sum";
            }
        }

        std::string choose_ldpc_decoder_name(const std::map<std::string, LDPCDecoderFactory> &decoders,
                                             const cpu_features::cpu_features_t &features, const char *force_generic)
        {
            // Only the first character counts: "1" and "10" both force the generic decoder, while
            // "0", "true" and an empty value do not.
            if (force_generic != nullptr && force_generic[0] == '1')
            {
                logger->info("LDPC: forcing generic decoder (TESSARY_LDPC_GENERIC=1)");
                return "generic";
            }

            std::string name = "generic";
            const std::pair<const char *, bool> preferred[] = {{"avx2", features.avx2}, {"sse41", features.sse4_1}, {"neon", features.neon}};
            for (const auto &[candidate, present] : preferred)
            {
                // Both conditions are needed: a CPU with AVX2 and SSE4.1 but just an "sse41"
                // factory on offer gets "sse41". The array order is the order of preference.
                if (present && decoders.count(candidate) != 0)
                {
                    name = candidate;
                    break;
                }
            }
            logger->debug("LDPC: using %s decoder", name.c_str());
            return name;
        }

        LDPCDecoder *get_best_ldpc_decoder(Sparse_matrix H)
        {
            std::map<std::string, LDPCDecoderFactory> decoders;
            // The event carries a reference to this local map, so handlers add to it directly and
            // must not keep the reference afterwards.
            corvane::eventBus->fire_event<GetLDPCDecodersEvent>({decoders});
            // Added after the event, so a "generic" factory from a plugin is kept. It also
            // guarantees that the fallback name below has an entry.
            if (decoders.count("generic") == 0)
                decoders["generic"] = [](Sparse_matrix m) -> LDPCDecoder * { return new LDPCDecoderGeneric(std::move(m)); };

            const std::string name = choose_ldpc_decoder_name(decoders, cpu_features::get_cpu_features(), std::getenv("TESSARY_LDPC_GENERIC"));
            const auto &factory = decoders[name];
            // An empty std::function would throw std::bad_function_call when called; it is treated
            // like a factory that returned null.
            LDPCDecoder *decoder = factory ? factory(H) : nullptr;

            // A plugin's factory is outside code: refuse what the codec cannot work with
            // instead of crashing or overrunning its 32-codeword buffers.
            if (decoder == nullptr)
                throw std::runtime_error("LDPC decoder '" + name + "' could not be created");
            const int32_t simd = decoder->simd();
            if (simd < 1 || simd > 32)
            {
                // Ownership passes to the caller only on return, so a refused decoder must be
                // freed here.
                delete decoder;
                throw std::runtime_error("LDPC decoder '" + name + "' handles " + std::to_string(simd) + " codewords per call; 1 to 32 are supported");
            }
            return decoder;
        }
    } // namespace ldpc
} // namespace codings
