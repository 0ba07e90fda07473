#include "check.as"
#include "paths.as"

// The JSON type: conversions, indexing, views into documents, dump, parse and files.
void main()
{
    nlohmann::json doc;
    check(doc.dump(-1) == "null", "a new json is null");
    try { int v = doc; fail("int of null converted"); } catch { expectError("[json.exception.type_error.302] type must be number, but is null", "int of null"); }

    // Keys come out sorted; a script integer is stored as a floating-point number.
    doc["zeta"] = 1;
    doc["alpha"] = "text";
    doc["mid"] = true;
    check(doc.dump(-1) == '{"alpha":"text","mid":true,"zeta":1.0}', "sorted keys and 1.0: " + doc.dump(-1));
    check(doc.dump(0) == '{\n"alpha": "text",\n"mid": true,\n"zeta": 1.0\n}', "dump(0): " + doc.dump(0));

    // Conversions.
    bool b = doc["mid"];
    check(b, "bool conversion");
    string s = string(doc["alpha"]);
    check(s == "text", "string conversion");
    double d = doc["zeta"];
    check(d == 1.0, "double conversion");
    nlohmann::json numbers = nlohmann::parse('{"i": 7, "neg": -3.9, "pos": 3.9, "t": true, "big": 4294967301, "huge": 1e20}');
    int i = numbers["i"];
    check(i == 7, "int of an integer");
    i = numbers["neg"];
    check(i == -3, "int truncates toward zero (negative): " + i);
    i = numbers["pos"];
    check(i == 3, "int truncates toward zero: " + i);
    i = numbers["t"];
    check(i == 1, "int of true");
    i = numbers["big"];
    check(i == 5, "int keeps the low 32 bits: " + i);
    try { i = numbers["huge"]; fail("1e20 converted to int"); } catch { expectError("does not fit in an int", "int of 1e20"); }
    try { double x = numbers["t"]; fail("double of a boolean"); } catch { expectError("type must be number, but is boolean", "double of bool"); }
    try { string x = string(numbers["i"]); fail("string of a number"); } catch { expectError("type must be string, but is number", "string of number"); }
    try { bool x = numbers["i"]; fail("bool of a number"); } catch { expectError("type must be boolean, but is number", "bool of number"); }

    // Indexing null with 2 makes an array of three nulls; nested edits write into the document.
    nlohmann::json arr;
    arr[2] = true;
    check(arr.dump(-1) == "[null,null,true]", "array growth: " + arr.dump(-1));
    doc["nested"]["list"][1] = 2.5;
    check(doc["nested"].dump(-1) == '{"list":[null,2.5]}', "nested edit: " + doc["nested"].dump(-1));
    try { arr["key"]; fail("array indexed by a key"); } catch { expectError("type_error.305", "array by key"); }
    try { doc[0]; fail("object indexed by a number"); } catch { expectError("type_error.305", "object by number"); }
    try { arr[-1]; fail("negative index"); } catch { expectError("negative", "negative index"); }
    check(arr.dump(-1) == "[null,null,true]", "failed indexing leaves the array: " + arr.dump(-1));

    // A view stays valid while its array grows far beyond its storage ...
    nlohmann::json@ first = arr[0];
    arr[1000] = 1;
    first = "still here";
    string again = string(arr[0]);
    check(again == "still here", "view after the array grew");
    // ... and keeps its document when the script drops every other handle to it.
    nlohmann::json@ kept;
    {
        nlohmann::json temporary;
        temporary["k"] = "v";
        @kept = temporary["k"];
    }
    string keptValue = string(kept);
    check(keptValue == "v", "view outliving its document's handle");
    // A view whose element is gone says so.
    nlohmann::json replaced;
    replaced["x"] = 1;
    nlohmann::json@ gone = replaced["x"];
    replaced = nlohmann::parse("[1]");
    try { double x = gone; fail("read through a view of a removed element"); } catch { expectError("no longer exists", "view of removed element"); }

    // Assignment copies; assigning an element to its own document works.
    nlohmann::json copy;
    copy = doc;
    copy["alpha"] = "changed";
    string original = string(doc["alpha"]);
    check(original == "text", "copy is deep");
    copy = copy["nested"];
    check(copy.dump(-1) == '{"list":[null,2.5]}', "assign own element: " + copy.dump(-1));

    // Text that is not UTF-8 cannot be written.
    nlohmann::json bad;
    bad = "\xff";
    try { bad.dump(-1); fail("invalid UTF-8 dumped"); } catch { expectError("type_error.316", "invalid UTF-8"); }

    // Parsing.
    try { nlohmann::parse("{bad"); fail("bad text parsed"); } catch { expectError("parse_error", "bad text"); }
    try { nlohmann::parse("[1] x"); fail("trailing text parsed"); } catch { expectError("parse_error", "trailing text"); }
    string deep = "";
    for (int n = 0; n < 600; n++)
        deep += "[";
    try { nlohmann::parse(deep); fail("600 levels parsed"); } catch { expectError("nested deeper than 512", "deep text"); }

    // Files: keys sorted whatever the file's order; nothing there gives null.
    nlohmann::json@ file = nlohmann::loadJsonFile(WORK + "/doc.json");
    check(file.dump(-1) == '{"a":2,"b":[true,null],"z":1}', "file read sorted: " + file.dump(-1));
    check(nlohmann::loadJsonFile(WORK + "/nothing.json").dump(-1) == "null", "missing file gives null");
    try { nlohmann::loadJsonFile(WORK + "/broken.json"); fail("broken file read"); } catch { expectError("parse_error", "broken file"); }
    // All after a NUL would be dropped: doc.json would be read in place of the name given.
    try { nlohmann::loadJsonFile(WORK + "/doc.json\0.broken"); fail("a name with a NUL read"); } catch { expectError("The JSON file name holds a NUL character", "NUL in the name"); }
    done();
}
