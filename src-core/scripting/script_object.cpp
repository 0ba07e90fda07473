/*
 * Counts script object references atomically; Release returns a local copy because the count may
 * be deleted with the object.
 */
#include "scripting/script_object.h"

#include "scripting/script_engine.h"

namespace corvane
{
    namespace script
    {
        int ScriptObject::AddRef() { return asAtomicInc(refcount); }

        int ScriptObject::Release()
        {
            int count = asAtomicDec(refcount);
            if (count == 0)
                delete this;
            return count;
        }
    } // namespace script
} // namespace corvane
