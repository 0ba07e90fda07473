#pragma once

// What the binding files share: the engine's headers and the handling of handle arguments.
// Only the scripting sources include this; other code sees bindings.h.

#include <angelscript.h>

#include <stdexcept>
#include <string>

#ifdef AS_USE_NAMESPACE
using namespace AngelScript;
#endif

namespace corvane
{
    namespace script
    {
        // A handle argument ("T@") of a bound function. The engine hands the function a
        // reference with it, which this gives back when the call ends; a null handle is
        // refused with an error naming the argument.
        template <class T>
        class HandleArg
        {
        public:
            HandleArg(T *object, const char *what) : object(object), what(what) {}
            ~HandleArg()
            {
                if (object != nullptr)
                    object->Release();
            }
            HandleArg(const HandleArg &) = delete;
            HandleArg &operator=(const HandleArg &) = delete;

            T &operator*() const
            {
                if (object == nullptr)
                    throw std::invalid_argument(std::string(what) + " is a null handle");
                return *object;
            }
            T *operator->() const { return &**this; }

        private:
            T *object;
            const char *what;
        };

        // Text a script gives where the system takes a C string (a file name, a program, an
        // argument): all after a NUL would be dropped, and another file or program used, so
        // one with a NUL is refused naming `what`.
        inline const std::string &withoutNul(const std::string &text, const std::string &what)
        {
            if (text.find('\0') != std::string::npos)
                throw std::invalid_argument(what + " holds a NUL character, which the system cannot be given");
            return text;
        }
    } // namespace script
} // namespace corvane
