#pragma once

// The interface through which the object tracker reads and commands an antenna rotator,
// whatever reaches it: the built-in rotctld client or a backend that a plugin adds.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rotator
{
    enum RotatorStatus : int32_t
    {
        ROTATOR_OK = 0,      // the exchange succeeded
        ROTATOR_REFUSED = 1, // the rotator answered with an error report
        ROTATOR_NO_LINK = 2, // not connected, or no usable answer
    };

    // Handlers are created as their concrete class and owned through a shared pointer made
    // for that class, so the destructor need not be virtual; it is protected so that no one
    // deletes a handler through this base. Plugins rely on the order of the operations below.
    class RotatorHandler
    {
    public:
        virtual std::string get_id() = 0;
        virtual void set_settings(nlohmann::json settings) = 0;
        virtual nlohmann::json get_settings() = 0;
        // Degrees; the outputs are written only on success.
        virtual RotatorStatus get_pos(float *az, float *el) = 0;
        virtual RotatorStatus set_pos(float az, float el) = 0;
        // The backend's settings panel.
        virtual void render() = 0;
        virtual bool is_connected() = 0;
        virtual void connect() = 0;
        virtual void disconnect() = 0;

    protected:
        ~RotatorHandler() = default;
    };

    struct RotatorHandlerOption
    {
        std::string name; // display name and type key
        std::function<std::shared_ptr<RotatorHandler>()> construct;
    };

    // Fired by getRotatorHandlerOptions(): plugins append their backends to `options`.
    struct RequestRotatorHandlerOptionsEvent
    {
        std::vector<RotatorHandlerOption> &options;
    };

    // The built-in "rotctl" backend first, then what plugins add. Built afresh on each call.
    std::vector<RotatorHandlerOption> getRotatorHandlerOptions();
} // namespace rotator
