#pragma once

// The base of every script object: a reference count that starts at 1 with the object and
// changes only through the engine's atomic counters; the last Release deletes the object.

namespace corvane
{
    namespace script
    {
        class ScriptObject
        {
        public:
            ScriptObject() = default;
            virtual ~ScriptObject() = default;
            ScriptObject(const ScriptObject &) = delete;
            ScriptObject &operator=(const ScriptObject &) = delete;

            int AddRef();
            int Release();

        private:
            int refcount = 1;
        };
    } // namespace script
} // namespace corvane
