#pragma once

// The script type "nlohmann::json": one JSON value (objects with sorted keys) as a counted
// script object.
//
// A wrapper made by the factory, parse() or a binding that hands out a document owns that
// document. Indexing a wrapper gives an element view: a wrapper that shares ownership of
// the same document and finds its element again from the document's root on every use, by
// the keys and indices that led to it. So a view never points into freed or moved storage,
// however the script grows, replaces or drops the document; assigning through a view writes
// into the document. A view whose element has since gone fails with an error when read.
//
// The engine does not count the references that opIndex returns (it returns "json&"): the
// wrapper indexed keeps each view it made, one per key or index, and releases them when it
// goes.

#include "scripting/script_object.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvane
{
    namespace script
    {
        class CScriptJson : public ScriptObject
        {
        public:
            // A wrapper owning a new null document.
            CScriptJson();
            // A wrapper around a document held elsewhere: it shares ownership of it.
            explicit CScriptJson(std::shared_ptr<nlohmann::json> document);
            // A wrapper owning a copy of `value`.
            static CScriptJson *fromValue(const nlohmann::json &value);
            ~CScriptJson() override;

            CScriptJson &operator=(const CScriptJson &other);
            CScriptJson &operator=(const bool &value);
            CScriptJson &operator=(const double &value);
            CScriptJson &operator=(const std::string &value);

            bool opConv_bool();
            int opConv_int();
            double opConv_double();
            std::string opConv_string();

            CScriptJson &opIndex(const std::string &key);
            CScriptJson &opIndex(int index);

            std::string dump(int indent);

            // The element this wrapper stands for, read (throws when it is gone) or for
            // writing (made on the way, as the index operators do).
            const nlohmann::json &get() const;
            nlohmann::json &edit();

        private:
            using Step = std::variant<std::string, size_t>;

            CScriptJson(std::shared_ptr<nlohmann::json> document, std::vector<Step> path);
            CScriptJson &view(Step step);

            std::shared_ptr<nlohmann::json> document;
            std::vector<Step> path; // from the document's root to this element
            std::map<Step, CScriptJson *> views;
        };

        CScriptJson *ScriptJsonFactory();

        namespace json
        {
            CScriptJson *parse(std::string text);
            CScriptJson *loadJsonFile(std::string path);
        } // namespace json
    } // namespace script
} // namespace corvane
