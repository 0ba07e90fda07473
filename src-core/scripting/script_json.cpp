/*
 * Gives scripts a JSON value that reads, edits, converts and prints an element of a shared
 * document. A wrapper holds the document and a path of steps, and walks that path from the root on
 * each use: get() only reads and throws where a step is gone, while edit() creates what is
 * missing. The index operators make the element through edit() and return a cached view() whose
 * path is one step longer. Assignments write through edit(); conversions and dump read through
 * get().
 */
#include "scripting/script_json.h"

#include "core/exception.h"
#include "scripting/bindings.h"
#include "scripting/script_engine.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvane
{
    namespace script
    {
        namespace
        {
            // Deeper than any real document, shallow enough for the recursive dump and copy.
            constexpr int MAX_PARSE_DEPTH = 512;

            [[noreturn]] void throwNotNumber(const nlohmann::json &value)
            {
                throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
            }
        } // namespace

        CScriptJson::CScriptJson() : document(std::make_shared<nlohmann::json>()) {}

        CScriptJson::CScriptJson(std::shared_ptr<nlohmann::json> document) : document(std::move(document)) {}

        CScriptJson::CScriptJson(std::shared_ptr<nlohmann::json> document, std::vector<Step> path)
            : document(std::move(document)), path(std::move(path))
        {
        }

        CScriptJson *CScriptJson::fromValue(const nlohmann::json &value) { return new CScriptJson(std::make_shared<nlohmann::json>(value)); }

        CScriptJson::~CScriptJson()
        {
            // Release, not delete: a script may hold its own handle to a view, which then lives on
            // with its share of the document. The views of a view go the same way.
            for (auto &entry : views)
                entry.second->Release();
        }

        const nlohmann::json &CScriptJson::get() const
        {
            const nlohmann::json *value = document.get();
            // Grows with each step, so the error names the first one that fails: for doc["a"][2]
            // on a shorter array it reads ["a"][2].
            std::string where;
            for (const Step &step : path)
            {
                if (const std::string *key = std::get_if<std::string>(&step))
                {
                    where += "[\"" + *key + "\"]";
                    auto found = value->is_object() ? value->find(*key) : value->end();
                    if (!value->is_object() || found == value->end())
                        throw TESSARY_ERROR("The JSON element " + where + " no longer exists in its document");
                    value = &*found;
                }
                else
                {
                    size_t index = std::get<size_t>(step);
                    where += "[" + std::to_string(index) + "]";
                    if (!value->is_array() || index >= value->size())
                        throw TESSARY_ERROR("The JSON element " + where + " no longer exists in its document");
                    value = &(*value)[index];
                }
            }
            return *value;
        }

        nlohmann::json &CScriptJson::edit()
        {
            nlohmann::json *value = document.get();
            for (const Step &step : path)
            {
                // Unlike get(), the library's operator[] adds what is missing: a null becomes an
                // object or array, and an absent key becomes null. A step into a value of another
                // type, such as a string, throws type_error.
                if (const std::string *key = std::get_if<std::string>(&step))
                    value = &(*value)[*key];
                else
                    value = &(*value)[std::get<size_t>(step)];
            }
            return *value;
        }

        CScriptJson &CScriptJson::view(Step step)
        {
            // Indexing twice with the same step gives back the same wrapper, so repeated access in
            // a loop does not pile up objects. The variant keeps the key "0" and the index 0
            // apart.
            auto found = views.find(step);
            if (found != views.end())
                return *found->second;
            std::vector<Step> longer = path;
            longer.push_back(step);
            // The map keeps the reference the new wrapper starts with, and the destructor gives it
            // back.
            CScriptJson *made = new CScriptJson(document, std::move(longer));
            views.emplace(std::move(step), made);
            return *made;
        }

        CScriptJson &CScriptJson::operator=(const CScriptJson &other)
        {
            if (this == &other)
                return *this;
            // Copied first: the other wrapper may stand for an element of this one.
            nlohmann::json copy = other.get();
            // get() has already succeeded here, so a source element that is gone throws before the
            // target is changed.
            edit() = std::move(copy);
            return *this;
        }

        CScriptJson &CScriptJson::operator=(const bool &value)
        {
            edit() = value;
            return *this;
        }

        CScriptJson &CScriptJson::operator=(const double &value)
        {
            edit() = value;
            return *this;
        }

        CScriptJson &CScriptJson::operator=(const std::string &value)
        {
            edit() = value;
            return *this;
        }

        bool CScriptJson::opConv_bool() { return get().get<bool>(); }

        // Integers keep their low 32 bits without a range check, so 4294967297 gives 1 and -1
        // stays -1; a float out of range throws instead. Booleans count as 1 and 0, while null,
        // strings, arrays and objects are refused.
        int CScriptJson::opConv_int()
        {
            const nlohmann::json &value = get();
            switch (value.type())
            {
            case nlohmann::json::value_t::boolean:
                return value.get<bool>() ? 1 : 0;
            case nlohmann::json::value_t::number_integer:
                return (int)(uint32_t)value.get<int64_t>(); // the low 32 bits
            case nlohmann::json::value_t::number_unsigned:
                return (int)(uint32_t)value.get<uint64_t>();
            case nlohmann::json::value_t::number_float:
            {
                double v = std::trunc(value.get<double>());
                // Written as a negated test so that NaN, which fails both comparisons, is refused
                // too. The fraction is already cut off, so 2147483647.9 passes as 2147483647 and
                // -3.7 gives -3.
                if (!(v >= (double)std::numeric_limits<int>::min() && v <= (double)std::numeric_limits<int>::max()))
                    throw std::out_of_range("JSON number " + value.dump() + " does not fit in an int");
                return (int)v;
            }
            default:
                throwNotNumber(value);
            }
        }

        double CScriptJson::opConv_double()
        {
            const nlohmann::json &value = get();
            if (!value.is_number())
                throwNotNumber(value);
            return value.get<double>();
        }

        // Works for a JSON string only: a number is not turned into text but throws type_error, so
        // printing one takes dump.
        std::string CScriptJson::opConv_string() { return get().get<std::string>(); }

        CScriptJson &CScriptJson::opIndex(const std::string &key)
        {
            // Even a script that only reads doc["x"] adds the key. The element is made before its
            // view, so if this value is a string or number the library throws and no view is
            // cached.
            nlohmann::json &value = edit();
            value[key]; // a null value becomes an object; a missing key is added as null
            return view(key);
        }

        CScriptJson &CScriptJson::opIndex(int index)
        {
            // Checked before the cast, which would turn -1 into a huge size_t and ask for an array
            // of that length.
            if (index < 0)
                throw std::out_of_range("JSON array index " + std::to_string(index) + " is negative");
            nlohmann::json &value = edit();
            value[(size_t)index]; // a null value becomes an array; a short array grows with nulls
            return view((size_t)index);
        }

        // A negative indent gives one compact line. Non-ASCII text is written as it is, and the
        // strict handler throws on invalid UTF-8 instead of replacing it.
        std::string CScriptJson::dump(int indent) { return get().dump(indent, ' ', false, nlohmann::json::error_handler_t::strict); }

        CScriptJson *ScriptJsonFactory() { return new CScriptJson(); }

        namespace json
        {
            CScriptJson *parse(std::string text)
            {
                // The parser calls this as it goes. Returning false would only drop the value at
                // hand, so nesting that is too deep throws and no document results.
                auto guard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
                    if (depth > MAX_PARSE_DEPTH)
                        throw TESSARY_ERROR("JSON text nested deeper than " + std::to_string(MAX_PARSE_DEPTH) + " levels");
                    return true;
                };
                return CScriptJson::fromValue(nlohmann::json::parse(text, guard));
            }

            // The leading :: reaches the host's loader; without it the name would find this
            // function again.
            CScriptJson *loadJsonFile(std::string path) { return CScriptJson::fromValue(nlohmann::json(::loadJsonFile(withoutNul(path, "The JSON file name")))); }
        } // namespace json

        void registerJson(asIScriptEngine *engine)
        {
            // The names below land in the script namespace nlohmann, which stays the engine's
            // default until something sets another. The string type has to be registered earlier,
            // because these declarations use it.
            engine->SetDefaultNamespace("nlohmann");
            engine->RegisterObjectType("json", sizeof(CScriptJson), asOBJ_REF);
            engine->RegisterObjectBehaviour("json", asBEHAVE_FACTORY, "json@ f()", asFUNCTION(ScriptJsonFactory), asCALL_CDECL);
            engine->RegisterObjectBehaviour("json", asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptJson, AddRef), asCALL_THISCALL);
            engine->RegisterObjectBehaviour("json", asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptJson, Release), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "json &opAssign(const json &in)", asMETHODPR(CScriptJson, operator=, (const CScriptJson &), CScriptJson &),
                                         asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "json &opAssign(const bool &in)", asMETHODPR(CScriptJson, operator=, (const bool &), CScriptJson &),
                                         asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "json &opAssign(const double &in)", asMETHODPR(CScriptJson, operator=, (const double &), CScriptJson &),
                                         asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "json &opAssign(const string &in)",
                                         asMETHODPR(CScriptJson, operator=, (const std::string &), CScriptJson &), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "bool opImplConv()", asMETHOD(CScriptJson, opConv_bool), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "int opImplConv()", asMETHOD(CScriptJson, opConv_int), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "double opImplConv()", asMETHOD(CScriptJson, opConv_double), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "string opImplConv()", asMETHOD(CScriptJson, opConv_string), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "json& opIndex(const string &in)", asMETHODPR(CScriptJson, opIndex, (const std::string &), CScriptJson &),
                                         asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "json& opIndex(const int)", asMETHODPR(CScriptJson, opIndex, (int), CScriptJson &), asCALL_THISCALL);
            engine->RegisterObjectMethod("json", "string dump(int)", asMETHOD(CScriptJson, dump), asCALL_THISCALL);
            engine->RegisterGlobalFunction("json@ parse(string)", asFUNCTION(json::parse), asCALL_CDECL);
            engine->RegisterGlobalFunction("json@ loadJsonFile(string)", asFUNCTION(json::loadJsonFile), asCALL_CDECL);
        }
    } // namespace script
} // namespace corvane
