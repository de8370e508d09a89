/*
 * Reads and writes the JSON form of report objects and page setups, and holds the base64, colour
 * and file helpers that go with it. Reading starts with parseDocument, which builds the tree, and
 * checkHeader, which tests format name and version; ObjectReader then fetches members with type
 * and range checks. It notes the keys asked for, so finish has to come after the reads, when it
 * refuses the members nobody asked for. Writing builds ordered JSON values that dump turns into
 * text. Writer and reader share the name lists of the enums and must agree on the member names.
 * FormatInfo selects the wording and kind of errors, the picture encoding, and whether resolved
 * values are included.
 */
#include "engine/core/json_io_internal.h"
#include "engine/core/object_kinds.h"
#include "engine/core/template_format.h"
#include "engine/core/value.h"
#include "platform/files/file_failure_message.h"
#include "platform/files/files.h"
#include "platform/text/hex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace engine::json_io {

namespace {

// DocumentBuilder::open enforces this: 64 arrays and objects may be open at once, and the 65th is
// refused.
constexpr int kMaxDepth = 64;

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is useful.
std::string withoutExceptionId(const std::string& message) {
    if (!message.empty() && message.front() == '[') {
        auto end = message.find("] ");
        if (end != std::string::npos)
            return message.substr(end + 2);
    }
    return message;
}

// Thrown by DocumentBuilder for input that breaks its own limits although the JSON grammar allows
// it. It is a separate type so that parseDocument can report the message without calling the data
// invalid JSON.
struct ParseLimitExceeded {
    std::string message;
};

// The wording completes messages such as "must be a number, not a text".
const char* jsonTypeName(const Json& value) {
    if (value.is_null())
        return "null";
    if (value.is_boolean())
        return "a boolean";
    if (value.is_number())
        return "a number";
    if (value.is_string())
        return "a text";
    if (value.is_array())
        return "an array";
    return "an object";
}

// Uses the low eight bits and keeps a leading zero, so 10 gives "0a". parseColor depends on this,
// as it accepts exactly two digits per colour part.
std::string hex2(unsigned value) {
    const char* digits = "0123456789abcdef";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

} // namespace

// Does not return: both ways out throw. Template errors get their own exception type, other
// formats a plain Error of the kind set in the format.
void fail(const FormatInfo& format, const std::string& message) {
    std::string text = std::string("invalid ") + format.what + ": " + message;
    if (format.errorKind == ErrorKind::TemplateFormat)
        throw TemplateFormatError(text);
    throw Error(format.errorKind, text);
}

namespace {

// Builds the document from the parser's events, as its own document builder does, and refuses
// nesting deeper than kMaxDepth and duplicate keys on the way. (nlohmann's parser with a
// callback is not used: on every closed object it scans the enclosing array, which makes an
// array of n objects take time in n squared.)
class DocumentBuilder {
public:
    // The caller's root is filled in place and open_ points into it, so it must stay where it is
    // until the parse ends.
    explicit DocumentBuilder(Json& root) : root_(root) {}

    // The handlers return true to let the parser go on; stopping is done by throwing.
    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    // The parser reports a key only inside an object, so the innermost open container exists and
    // is an object here.
    bool key(Json::string_t& key) {
        Json& object = *open_.back();
        if (object.contains(key))
            throw ParseLimitExceeded{"duplicate key \"" + key + "\""};
        // Creates the member as null, and the next value event fills it through this pointer. One
        // pointer is enough for nested objects, because an outer member has received its container
        // before the inner keys replace member_.
        member_ = &object[std::move(key)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        // Thrown on instead of returning false, so that parseDocument gets the parser's message
        // from the exception.
        throw error;
    }

private:
    // Places a value in the innermost open array or object, or at the root; returns where.
    Json& place(Json&& value) {
        if (open_.empty())
            return root_ = std::move(value);
        Json& container = *open_.back();
        // The reference is taken after the push, because a growing array may move its elements.
        // Pointers in open_ stay valid all the same: while an element is open, new values go into
        // it and not into the array around it.
        if (container.is_array()) {
            container.push_back(std::move(value));
            return container.back();
        }
        return *member_ = std::move(value);
    }
    bool add(Json&& value) {
        place(std::move(value));
        return true;
    }
    // The depth is tested before the container is placed. The pointer kept is that of the
    // container inside the document, not of the argument, so later values land in the tree.
    bool open(Json&& container) {
        if (open_.size() >= static_cast<std::size_t>(kMaxDepth))
            throw ParseLimitExceeded{"nesting deeper than " + std::to_string(kMaxDepth)};
        open_.push_back(&place(std::move(container)));
        return true;
    }
    // The container is already in its place in the document, so closing it just drops the pointer.
    // The parser pairs start and end events, so the list is not empty here.
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_; // the open arrays and objects, innermost last
    Json* member_ = nullptr;  // the member whose key came last
};

} // namespace

Json parseDocument(std::string_view bytes, const FormatInfo& format) {
    // Tested first so that an empty file gets a clear message instead of a syntax error.
    if (bytes.empty())
        fail(format, "the data is empty");
    Json root;
    DocumentBuilder builder(root);
    try {
        // The result can be ignored because failures arrive as exceptions. The parser also refuses
        // further text after the document, its strict mode being the default.
        Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    } catch (const ParseLimitExceeded& limit) {
        fail(format, limit.message);
    } catch (const Json::exception& error) {
        fail(format, "not valid JSON (corrupt or truncated): " + withoutExceptionId(error.what()));
    }
    return root;
}

// The format name is tested before the version, so that a foreign document is reported as such and
// not as one with a bad version.
void checkHeader(const Json& root, const char* formatName, int newestVersion,
                 const FormatInfo& format) {
    if (!root.is_object())
        fail(format, std::string("the data is not a ") + formatName + " document");
    auto name = root.find("format");
    // The type test must come before get, which would otherwise throw the library's own exception
    // past the error handling here.
    if (name == root.end() || !name->is_string() || name->get<std::string>() != formatName)
        fail(format, std::string("the data is not a ") + formatName +
                         " document (\"format\" must be \"" + formatName + "\")");
    auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer())
        fail(format, "\"version\" is missing or not a whole number");
    auto number = version->get<std::int64_t>();
    // With a newest version of 3, version 4 is reported as too new, 0 as not existing, and 1 to 3
    // pass.
    if (number > newestVersion)
        fail(format, "version " + std::to_string(number) +
                         " is newer than this program can read (up to version " +
                         std::to_string(newestVersion) + ")");
    if (number < 1)
        fail(format, "version " + std::to_string(number) + " does not exist");
}

// Writes with an indent of two spaces, leaves non-ASCII characters unescaped and ends with a line
// break. Invalid UTF-8 is either replaced by U+FFFD or, in strict mode, makes the library throw.
std::string dump(const OrderedJson& document, bool replaceInvalidUtf8, const FormatInfo& format) {
    try {
        return document.dump(2, ' ', false,
                             replaceInvalidUtf8 ? OrderedJson::error_handler_t::replace
                                                : OrderedJson::error_handler_t::strict) +
               "\n";
    } catch (const OrderedJson::exception& error) {
        // Built here rather than by fail, whose "invalid ..." wording is meant for data being
        // read.
        std::string text = std::string("cannot write the ") + format.what +
                           ": a text is not valid UTF-8 (" + withoutExceptionId(error.what()) + ")";
        if (format.errorKind == ErrorKind::TemplateFormat)
            throw TemplateFormatError(text);
        throw Error(format.errorKind, text);
    }
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Rounds up to whole groups of three bytes, each giving four letters: 4 bytes need (4 + 2) / 3
    // * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, which are cut into four indexes of 6 bits. The bytes 4d 61 6e
        // give 19, 22, 5 and 46, hence "TWFu".
        unsigned block = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += alphabet[(block >> 18) & 63];
        text += alphabet[(block >> 12) & 63];
        text += alphabet[(block >> 6) & 63];
        text += alphabet[block & 63];
    }
    std::size_t rest = bytes.size() - i;
    // The missing bytes count as zero bits. Two bytes left give three letters and "=", one gives
    // two letters and "==": the single byte ff becomes "/w==".
    if (rest > 0) {
        unsigned block = bytes[i] << 16;
        if (rest == 2)
            block |= bytes[i + 1] << 8;
        text += alphabet[(block >> 18) & 63];
        text += alphabet[(block >> 12) & 63];
        text += rest == 2 ? alphabet[(block >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// Accepts just the form that encodeBase64 writes: no blanks or line breaks, a length divisible by
// four, padding at the very end. An empty text is valid and gives no bytes. When the result is
// false, `bytes` may already hold the groups decoded so far.
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = sextet(text[i]), b = sextet(text[i + 1]);
        char c3 = text[i + 2], c4 = text[i + 3];
        if (a < 0 || b < 0)
            return false;
        // -2 stands for padding, which counts only in the last group. An "=" elsewhere goes
        // through sextet and becomes -1, an error.
        int c = c3 == '=' && last ? -2 : sextet(c3);
        int d = c4 == '=' && last ? -2 : sextet(c4);
        // Padding in the third place requires padding in the fourth, so "AA=A" is refused.
        if (c == -1 || d == -1 || (c == -2 && d != -2))
            return false;
        unsigned block = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12;
        if (c >= 0)
            block |= static_cast<unsigned>(c) << 6;
        if (d >= 0)
            block |= static_cast<unsigned>(d);
        // The first byte is complete with two letters; the third and fourth letters each complete
        // one more. "/w==" gives the single byte ff, while "/x==" would give the same byte with a
        // stray low bit and is refused below.
        bytes.push_back(static_cast<std::uint8_t>(block >> 16));
        if (c >= 0)
            bytes.push_back(static_cast<std::uint8_t>(block >> 8));
        if (d >= 0)
            bytes.push_back(static_cast<std::uint8_t>(block));
        // Canonical form only: the bits that padding drops must be zero.
        if ((c == -2 && (b & 15) != 0) || (c >= 0 && d == -2 && (c & 3) != 0))
            return false;
    }
    return true;
}

// --- ObjectReader -------------------------------------------------------------------------

ObjectReader::ObjectReader(const Json& object, std::string path, const FormatInfo& format)
    : object_(object), path_(std::move(path)), format_(format) {
    // Tested at once, so that the other methods can take for granted that they work on an object.
    if (!object_.is_object())
        fail(std::string("must be an object, not ") + jsonTypeName(object_));
}

// Puts the path in front, so that the message tells where in the document the fault is; the root
// has an empty path and gets no prefix.
void ObjectReader::fail(const std::string& message) const {
    json_io::fail(format_, (path_.empty() ? std::string() : path_ + ": ") + message);
}

// The key is noted even when the member is missing, and that is what makes it known to finish. The
// typed getters and raw come through here.
const Json* ObjectReader::find(const char* key) {
    known_.emplace_back(key);
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
}

// Does not note the key, so a caller that finds the member must still read it through a getter, or
// finish will refuse it.
bool ObjectReader::has(const char* key) const {
    return object_.contains(key);
}

// Gives the value without a type check, for members whose form another component knows, such as
// the picture data handed to format.readPicture.
const Json* ObjectReader::raw(const char* key) {
    return find(key);
}

// The fallback stands in for a missing member, not for a wrong one: an explicit null is an error.
// The other getters with a fallback work the same way.
std::string ObjectReader::string(const char* key, const std::string& fallback) {
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (!value->is_string())
        fail(std::string("\"") + key + "\" must be a text, not " + jsonTypeName(*value));
    return value->get<std::string>();
}

double ObjectReader::number(const char* key, double fallback, double min, double max) {
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (!value->is_number())
        fail(std::string("\"") + key + "\" must be a number, not " + jsonTypeName(*value));
    double number = value->get<double>();
    // Both bounds are allowed values. The finite test is needed besides them, because NaN would
    // pass both comparisons.
    if (!std::isfinite(number) || number < min || number > max)
        fail(std::string("\"") + key + "\" must be between " + formatNumber(min) + " and " +
             formatNumber(max));
    return number;
}

std::int64_t ObjectReader::integer(const char* key, std::int64_t fallback, std::int64_t min,
                                   std::int64_t max) {
    const Json* value = find(key);
    if (!value)
        return fallback;
    // The test looks at how the number was written: 3 passes, while 3.0 was parsed as
    // floating-point and is refused.
    if (!value->is_number_integer())
        fail(std::string("\"") + key + "\" must be a whole number");
    std::int64_t number = 0;
    // The parser stores whole numbers without a minus sign as unsigned. They are compared with max
    // before the cast, because a number above the signed range would come out negative. The
    // comparison supposes that max itself is not negative.
    if (value->is_number_unsigned()) {
        auto unsignedNumber = value->get<std::uint64_t>();
        if (unsignedNumber > static_cast<std::uint64_t>(max))
            fail(std::string("\"") + key + "\" is out of range");
        number = static_cast<std::int64_t>(unsignedNumber);
    } else {
        number = value->get<std::int64_t>();
    }
    if (number < min || number > max)
        fail(std::string("\"") + key + "\" must be between " + std::to_string(min) + " and " +
             std::to_string(max));
    return number;
}

bool ObjectReader::boolean(const char* key, bool fallback) {
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        fail(std::string("\"") + key + "\" must be true or false, not " + jsonTypeName(*value));
    return value->get<bool>();
}

namespace {
// Takes exactly "#" and six hexadecimal digits: "#0aff80" gives 10, 255 and 128. The colour is
// assigned after the last digit has passed, so a failed call leaves it unchanged.
bool parseColor(const std::string& text, Color& color) {
    if (text.size() != 7 || text[0] != '#')
        return false;
    int digits[6];
    for (int i = 0; i < 6; ++i) {
        digits[i] = platform::hexDigitValue(text[static_cast<std::size_t>(i) + 1]);
        if (digits[i] < 0)
            return false;
    }
    color.red = static_cast<std::uint8_t>(digits[0] * 16 + digits[1]);
    color.green = static_cast<std::uint8_t>(digits[2] * 16 + digits[3]);
    color.blue = static_cast<std::uint8_t>(digits[4] * 16 + digits[5]);
    return true;
}
} // namespace

Color ObjectReader::color(const char* key, Color fallback) {
    const Json* value = find(key);
    if (!value)
        return fallback;
    Color color;
    if (!value->is_string() || !parseColor(value->get<std::string>(), color))
        fail(std::string("\"") + key + "\" must be a colour \"#rrggbb\"");
    return color;
}

// A missing member and "none" both mean no fill, which is why there is no fallback parameter.
Fill ObjectReader::fill(const char* key) {
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    Color color;
    if (value->is_string() && value->get<std::string>() == "none")
        return std::nullopt;
    if (!value->is_string() || !parseColor(value->get<std::string>(), color))
        fail(std::string("\"") + key + "\" must be \"none\" or a colour \"#rrggbb\"");
    return color;
}

// Returns the index of the matching name, which the callers here cast to an enum. The names must
// therefore stand in the order of the enum values, and the fallback is an index too.
int ObjectReader::choice(const char* key, std::initializer_list<const char*> names, int fallback) {
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (value->is_string()) {
        int index = 0;
        for (const char* name : names) {
            if (value->get<std::string>() == name)
                return index;
            ++index;
        }
    }
    // Reached for an unknown name and for a value that is not a text. The message lists the names
    // allowed, as in "bar", "line", "pie".
    std::string list;
    for (const char* name : names)
        list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    fail(std::string("\"") + key + "\" must be one of " + list);
}

const Json& ObjectReader::array(const char* key, bool required) {
    // Static because the method returns a reference, which must outlive the call. A missing
    // optional array thus reads like an empty one.
    static const Json emptyArray = Json::array();
    const Json* value = find(key);
    if (!value) {
        if (required)
            fail(std::string("\"") + key + "\" is missing");
        return emptyArray;
    }
    if (!value->is_array())
        fail(std::string("\"") + key + "\" must be an array, not " + jsonTypeName(*value));
    return *value;
}

// A missing child is read as an empty object, so that its members take their fallbacks and callers
// need no special case. A child that is present but null is refused by the constructor. Paths grow
// with dots, as in "paper" inside "page" giving "page.paper".
ObjectReader ObjectReader::object(const char* key) {
    static const Json emptyObject = Json::object();
    const Json* value = find(key);
    std::string childPath = path_.empty() ? key : path_ + "." + key;
    return ObjectReader(value ? *value : emptyObject, childPath, format_);
}

// Call it after the last read, since a member not yet asked for counts as unknown. It looks at
// this object's own members; a child object needs a finish on its own reader.
void ObjectReader::finish() const {
    for (const auto& item : object_.items()) {
        if (std::find(known_.begin(), known_.end(), item.key()) == known_.end())
            fail("unknown member \"" + item.key() + "\"");
    }
}

// --- Writing helpers ----------------------------------------------------------------------

OrderedJson writeColor(Color color) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "#" + std::string.
    std::string text = "#";
    text += hex2(color.red);
    text += hex2(color.green);
    text += hex2(color.blue);
    return text;
}

// The absence of a fill is written out as "none", which ObjectReader::fill reads back.
OrderedJson writeFill(const Fill& fill) {
    return fill ? writeColor(*fill) : OrderedJson("none");
}

// JSON has no form for NaN and infinity, and the library would write null in their place, so they
// are refused with an exception.
OrderedJson writeNumber(double number) {
    if (!std::isfinite(number))
        throw NonFiniteNumber{};
    // Whole numbers are written without a decimal part: 12.0 becomes 12, and 12.5 stays as it is.
    // Below 1e15 a double holds whole numbers exactly, so the cast loses nothing.
    if (number == std::trunc(number) && std::fabs(number) < 1e15)
        return static_cast<std::int64_t>(number);
    return number;
}

// --- Pages and objects --------------------------------------------------------------------

namespace {

// In these lists the place of a name is the numeric value of its enum. nameOf writes by that place
// and ObjectReader::choice reads by it, so an entry must be inserted or moved together with its
// enum value. Documents that hold a renamed entry's old name no longer read.
const std::initializer_list<const char*> kHAligns = {"left", "center", "right", "justify"};
const std::initializer_list<const char*> kVAligns = {"top", "center", "bottom"};
const std::initializer_list<const char*> kOrientations = {"portrait", "landscape"};
const std::initializer_list<const char*> kScalings = {"stretch", "keepAspect", "center"};
const std::initializer_list<const char*> kMarks = {"check", "cross"};
const std::initializer_list<const char*> kShapes = {"rectangle", "ellipse", "triangle", "diamond"};
const std::initializer_list<const char*> kSymbologies = {"code128", "code39", "ean8", "ean13",
                                                         "qrcode"};
const std::initializer_list<const char*> kCharts = {"bar", "line", "pie"};

// The index is not checked, so a new enum value needs its name in the list before it is written.
template <typename Enum> const char* nameOf(std::initializer_list<const char*> names, Enum value) {
    return names.begin()[static_cast<int>(value)];
}

constexpr double kMaxPoints = 1000; // font sizes, pen and frame widths
constexpr double kMaxValue = 1e300; // chart and cross-tab numbers

OrderedJson writePen(const Pen& pen) {
    OrderedJson json = OrderedJson::object();
    json["width"] = writeNumber(pen.width);
    json["color"] = writeColor(pen.color);
    return json;
}

// Takes over a child reader and finishes it, because the whole child object belongs to the pen. If
// the child is missing, the default pen results.
Pen readPen(ObjectReader reader) {
    Pen pen;
    pen.width = reader.number("width", pen.width, 0, kMaxPoints);
    pen.color = reader.color("color", pen.color);
    reader.finish();
    return pen;
}

// "sides" is written even when empty, since leaving it out would make readFrame keep the default
// sides.
OrderedJson writeFrame(const Frame& frame) {
    OrderedJson sides = OrderedJson::array();
    if (frame.left)
        sides.push_back("left");
    if (frame.top)
        sides.push_back("top");
    if (frame.right)
        sides.push_back("right");
    if (frame.bottom)
        sides.push_back("bottom");
    OrderedJson json = OrderedJson::object();
    json["sides"] = sides;
    json["width"] = writeNumber(frame.width);
    json["color"] = writeColor(frame.color);
    return json;
}

// The frame passed in supplies the defaults, so each object kind can start from its own.
Frame readFrame(ObjectReader reader, Frame frame) {
    if (reader.has("sides")) {
        // A given list replaces the default sides completely: ["top"] means the top alone, and []
        // means no side.
        frame.left = frame.top = frame.right = frame.bottom = false;
        for (const Json& side : reader.array("sides", false)) {
            // An entry that is not a text becomes an empty name, which matches no side and ends in
            // the error below.
            std::string name = side.is_string() ? side.get<std::string>() : std::string();
            if (name == "left")
                frame.left = true;
            else if (name == "top")
                frame.top = true;
            else if (name == "right")
                frame.right = true;
            else if (name == "bottom")
                frame.bottom = true;
            else
                reader.fail("\"sides\" may hold only \"left\", \"top\", \"right\", \"bottom\"");
        }
    }
    frame.width = reader.number("width", frame.width, 0, kMaxPoints);
    frame.color = reader.color("color", frame.color);
    reader.finish();
    return frame;
}

// The font gets an object of its own, while colour, alignment and wrapping go straight into the
// object's JSON beside its other members.
void writeStyle(OrderedJson& json, const TextStyle& style) {
    OrderedJson font = OrderedJson::object();
    font["family"] = style.font.family;
    font["size"] = writeNumber(style.font.size);
    font["bold"] = style.font.bold;
    font["italic"] = style.font.italic;
    font["underline"] = style.font.underline;
    json["font"] = font;
    json["textColor"] = writeColor(style.color);
    json["align"] = nameOf(kHAligns, style.hAlign);
    json["verticalAlign"] = nameOf(kVAligns, style.vAlign);
    json["wordWrap"] = style.wordWrap;
}

// Takes the reader by reference, because most style members lie in the object itself and must be
// noted there. The font is finished here; finishing the object is left to readObject, after its
// other members are read.
TextStyle readStyle(ObjectReader& reader) {
    TextStyle style;
    ObjectReader font = reader.object("font");
    style.font.family = font.string("family", style.font.family);
    style.font.size = font.number("size", style.font.size, 0.5, kMaxPoints);
    style.font.bold = font.boolean("bold", false);
    style.font.italic = font.boolean("italic", false);
    style.font.underline = font.boolean("underline", false);
    font.finish();
    style.color = reader.color("textColor", style.color);
    // The fallback 0 is the first name of the list: "left" here and "top" for the vertical
    // alignment.
    style.hAlign = static_cast<HAlign>(reader.choice("align", kHAligns, 0));
    style.vAlign = static_cast<VAlign>(reader.choice("verticalAlign", kVAligns, 0));
    style.wordWrap = reader.boolean("wordWrap", style.wordWrap);
    return style;
}

// Checks array elements, which have no key of their own and so cannot go through
// ObjectReader::number. `what` names the array in the message.
double readFinite(const Json& value, ObjectReader& reader, const char* what) {
    if (!value.is_number())
        reader.fail(std::string(what) + " must be a number");
    double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > kMaxValue)
        reader.fail(std::string(what) + " is out of range");
    return number;
}

std::vector<std::string> readTextArray(const Json& array, ObjectReader& reader, const char* what) {
    std::vector<std::string> texts;
    for (const Json& item : array) {
        if (!item.is_string())
            reader.fail(std::string(what) + " must hold texts");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::vector<double> readNumberArray(const Json& array, ObjectReader& reader, const char* what) {
    std::vector<double> numbers;
    for (const Json& item : array)
        numbers.push_back(readFinite(item, reader, what));
    return numbers;
}

// A non-finite entry makes writeNumber throw, so no partly filled array is returned.
OrderedJson writeNumberArray(const std::vector<double>& numbers) {
    OrderedJson json = OrderedJson::array();
    for (double number : numbers)
        json.push_back(writeNumber(number));
    return json;
}

OrderedJson writeCrossTabTable(const CrossTabTable& table) {
    OrderedJson json = OrderedJson::object();
    json["rowHeaders"] = table.rowHeaders;
    json["columnHeaders"] = table.columnHeaders;
    OrderedJson values = OrderedJson::array();
    for (const auto& row : table.values) {
        OrderedJson cells = OrderedJson::array();
        // A cell without a value is written as null, which keeps it apart from a cell holding 0.
        for (const auto& cell : row)
            cells.push_back(cell ? writeNumber(*cell) : OrderedJson());
        values.push_back(cells);
    }
    json["values"] = values;
    json["rowTotals"] = writeNumberArray(table.rowTotals);
    json["columnTotals"] = writeNumberArray(table.columnTotals);
    json["grandTotal"] = writeNumber(table.grandTotal);
    return json;
}

// The headers fix the shape of the table: with 2 row headers and 3 column headers, "values" must
// have 2 rows of 3 cells, and there must be 2 row totals and 3 column totals. Code that indexes
// the table by header can rely on this. A missing table has no headers, values or totals and
// passes as empty.
CrossTabTable readCrossTabTable(ObjectReader reader) {
    CrossTabTable table;
    table.rowHeaders = readTextArray(reader.array("rowHeaders", false), reader, "\"rowHeaders\"");
    table.columnHeaders =
        readTextArray(reader.array("columnHeaders", false), reader, "\"columnHeaders\"");
    const Json& values = reader.array("values", false);
    if (values.size() != table.rowHeaders.size())
        reader.fail("\"values\" must have one row per row header");
    for (const Json& row : values) {
        if (!row.is_array() || row.size() != table.columnHeaders.size())
            reader.fail("each row of \"values\" must have one cell per column header");
        std::vector<std::optional<double>> cells;
        for (const Json& cell : row) {
            // Null comes back as an empty optional, the counterpart of what writeCrossTabTable
            // writes.
            if (cell.is_null())
                cells.emplace_back();
            else
                cells.emplace_back(readFinite(cell, reader, "a cell of \"values\""));
        }
        table.values.push_back(std::move(cells));
    }
    table.rowTotals = readNumberArray(reader.array("rowTotals", false), reader, "\"rowTotals\"");
    table.columnTotals =
        readNumberArray(reader.array("columnTotals", false), reader, "\"columnTotals\"");
    // Tested after both arrays are read, since the column headers say nothing about how many row
    // totals there must be.
    if (table.rowTotals.size() != table.rowHeaders.size() ||
        table.columnTotals.size() != table.columnHeaders.size())
        reader.fail("the totals must match the headers");
    table.grandTotal = reader.number("grandTotal", 0, -kMaxValue, kMaxValue);
    reader.finish();
    return table;
}

// Visitor that adds the members of one object kind to the JSON begun by writeObject. std::visit
// needs an overload for each content type, so a new type does not compile without one. A member
// added here must also be read in readContent, because finish refuses unknown members.
struct ContentWriter {
    OrderedJson& json;
    const FormatInfo& format;

    void operator()(const TextObject& text) const {
        json["text"] = text.text;
        writeStyle(json, text.style);
        json["frame"] = writeFrame(text.frame);
        json["fill"] = writeFill(text.fill);
    }
    void operator()(const LineObject& line) const { json["pen"] = writePen(line.pen); }
    void operator()(const PictureObject& picture) const {
        // The format decides how a picture is stored; readContent leaves the reverse step to
        // format.readPicture.
        json["picture"] = format.writePicture(picture.picture);
        json["scaling"] = nameOf(kScalings, picture.scaling);
        json["frame"] = writeFrame(picture.frame);
        json["fill"] = writeFill(picture.fill);
        // Left out when empty; the reader's fallback restores the empty text.
        if (!picture.altText.empty())
            json["altText"] = picture.altText;
    }
    void operator()(const RichTextObject& rich) const {
        json["html"] = rich.html;
        json["frame"] = writeFrame(rich.frame);
        json["fill"] = writeFill(rich.fill);
    }
    void operator()(const CheckBoxObject& box) const {
        json["expression"] = box.expression;
        json["mark"] = nameOf(kMarks, box.mark);
        json["markColor"] = writeColor(box.markColor);
        json["frame"] = writeFrame(box.frame);
        json["fill"] = writeFill(box.fill);
        // The result of the expression goes just into formats with resolved values. A format
        // without them does not read the member, so finish would refuse it there.
        if (format.withResolved)
            json["checked"] = box.checked;
    }
    void operator()(const ShapeObject& shape) const {
        json["shape"] = nameOf(kShapes, shape.shape);
        json["outline"] = writePen(shape.outline);
        json["fill"] = writeFill(shape.fill);
    }
    void operator()(const BarcodeObject& barcode) const {
        json["symbology"] = nameOf(kSymbologies, barcode.symbology);
        json["expression"] = barcode.expression;
        json["showText"] = barcode.showText;
        json["color"] = writeColor(barcode.color);
        json["fill"] = writeFill(barcode.fill);
        if (format.withResolved)
            json["value"] = barcode.value;
    }
    void operator()(const ChartObject& chart) const {
        json["chart"] = nameOf(kCharts, chart.chart);
        json["dataSet"] = chart.dataSet;
        json["categoryColumn"] = chart.categoryColumn;
        json["valueColumn"] = chart.valueColumn;
        json["title"] = chart.title;
        json["color"] = writeColor(chart.color);
        json["frame"] = writeFrame(chart.frame);
        json["fill"] = writeFill(chart.fill);
        // The points are resolved values, whereas the data set and column names above are written
        // in both cases.
        if (format.withResolved) {
            OrderedJson points = OrderedJson::array();
            for (const ChartPoint& point : chart.points) {
                OrderedJson item = OrderedJson::object();
                item["category"] = point.category;
                item["value"] = writeNumber(point.value);
                points.push_back(item);
            }
            json["points"] = points;
        }
    }
    void operator()(const RoundRectObject& round) const {
        json["cornerRadius"] = writeNumber(round.cornerRadius);
        json["outline"] = writePen(round.outline);
        json["fill"] = writeFill(round.fill);
        json["text"] = round.text;
        writeStyle(json, round.style);
    }
    void operator()(const CrossTabObject& cross) const {
        json["dataSet"] = cross.dataSet;
        json["rowField"] = cross.rowField;
        json["columnField"] = cross.columnField;
        json["valueField"] = cross.valueField;
        json["valueFormat"] = cross.valueFormat;
        json["showTotals"] = cross.showTotals;
        json["totalLabel"] = cross.totalLabel;
        writeStyle(json, cross.style);
        json["grid"] = writePen(cross.grid);
        json["fill"] = writeFill(cross.fill);
        if (format.withResolved)
            json["table"] = writeCrossTabTable(cross.table);
    }
};

// Counterpart of ContentWriter: each case reads the members that the matching overload writes. The
// reader comes by reference, so that the keys noted here are known when readObject calls finish.
// Defaults come from the freshly made object or from the fallback in the call.
ObjectContent readContent(ObjectKind kind, ObjectReader& reader, const FormatInfo& format) {
    switch (kind) {
    case ObjectKind::Text: {
        TextObject text;
        text.text = reader.string("text", "");
        text.style = readStyle(reader);
        text.frame = readFrame(reader.object("frame"), text.frame);
        text.fill = reader.fill("fill");
        return text;
    }
    case ObjectKind::Line: {
        LineObject line;
        line.pen = readPen(reader.object("pen"));
        return line;
    }
    case ObjectKind::Picture: {
        PictureObject picture;
        // Without the member the picture stays as the object was created, and format.readPicture
        // is not called.
        if (const Json* data = reader.raw("picture"))
            picture.picture = format.readPicture(*data, reader.path());
        // The fallback 1 is "keepAspect", not the first name of the list.
        picture.scaling = static_cast<PictureScaling>(reader.choice("scaling", kScalings, 1));
        picture.frame = readFrame(reader.object("frame"), picture.frame);
        picture.fill = reader.fill("fill");
        picture.altText = reader.string("altText", "");
        return picture;
    }
    case ObjectKind::RichText: {
        RichTextObject rich;
        rich.html = reader.string("html", "");
        rich.frame = readFrame(reader.object("frame"), rich.frame);
        rich.fill = reader.fill("fill");
        return rich;
    }
    case ObjectKind::CheckBox: {
        CheckBoxObject box;
        box.expression = reader.string("expression", "");
        box.mark = static_cast<CheckMark>(reader.choice("mark", kMarks, 0));
        box.markColor = reader.color("markColor", box.markColor);
        box.frame = readFrame(reader.object("frame"), box.frame);
        box.fill = reader.fill("fill");
        if (format.withResolved)
            box.checked = reader.boolean("checked", false);
        return box;
    }
    case ObjectKind::Shape: {
        ShapeObject shape;
        shape.shape = static_cast<ShapeKind>(reader.choice("shape", kShapes, 0));
        shape.outline = readPen(reader.object("outline"));
        shape.fill = reader.fill("fill");
        return shape;
    }
    case ObjectKind::Barcode: {
        BarcodeObject barcode;
        barcode.symbology = static_cast<BarcodeKind>(reader.choice("symbology", kSymbologies, 0));
        barcode.expression = reader.string("expression", "");
        barcode.showText = reader.boolean("showText", barcode.showText);
        barcode.color = reader.color("color", barcode.color);
        barcode.fill = reader.fill("fill");
        // Read under the same condition as it is written, so a "value" in a format without
        // resolved values is refused as unknown.
        if (format.withResolved)
            barcode.value = reader.string("value", "");
        return barcode;
    }
    case ObjectKind::Chart: {
        ChartObject chart;
        chart.chart = static_cast<ChartKind>(reader.choice("chart", kCharts, 0));
        chart.dataSet = reader.string("dataSet", "");
        chart.categoryColumn = reader.string("categoryColumn", "");
        chart.valueColumn = reader.string("valueColumn", "");
        chart.title = reader.string("title", "");
        chart.color = reader.color("color", chart.color);
        chart.frame = readFrame(reader.object("frame"), chart.frame);
        chart.fill = reader.fill("fill");
        if (format.withResolved) {
            for (const Json& item : reader.array("points", false)) {
                // A point is an object of its own and needs its own reader and finish, or misspelt
                // members in it would go unnoticed. The path names the array without an index.
                ObjectReader point(item, reader.path() + ".points[]", format);
                ChartPoint chartPoint;
                chartPoint.category = point.string("category", "");
                chartPoint.value = point.number("value", 0, -kMaxValue, kMaxValue);
                point.finish();
                chart.points.push_back(std::move(chartPoint));
            }
        }
        return chart;
    }
    case ObjectKind::RoundRect: {
        RoundRectObject round;
        round.cornerRadius = reader.number("cornerRadius", round.cornerRadius, 0, kMaxLength);
        round.outline = readPen(reader.object("outline"));
        round.fill = reader.fill("fill");
        round.text = reader.string("text", "");
        round.style = readStyle(reader);
        return round;
    }
    case ObjectKind::CrossTab: {
        CrossTabObject cross;
        cross.dataSet = reader.string("dataSet", "");
        cross.rowField = reader.string("rowField", "");
        cross.columnField = reader.string("columnField", "");
        cross.valueField = reader.string("valueField", "");
        cross.valueFormat = reader.string("valueFormat", "");
        cross.showTotals = reader.boolean("showTotals", cross.showTotals);
        cross.totalLabel = reader.string("totalLabel", cross.totalLabel);
        cross.style = readStyle(reader);
        cross.grid = readPen(reader.object("grid"));
        cross.fill = reader.fill("fill");
        // The child reader is handed over by value, and readCrossTabTable finishes it.
        if (format.withResolved)
            cross.table = readCrossTabTable(reader.object("table"));
        return cross;
    }
    }
    // Reached if the kind has no case above. No return follows because fail throws.
    reader.fail("unknown object kind");
}

} // namespace

// Adds "paper" and "margins" to a page object that the caller owns and may give further members.
void writePageSetup(OrderedJson& page, const PageSetup& setup) {
    OrderedJson paper = OrderedJson::object();
    paper["width"] = writeNumber(setup.paperWidth);
    paper["height"] = writeNumber(setup.paperHeight);
    paper["orientation"] = nameOf(kOrientations, setup.orientation);
    page["paper"] = paper;
    OrderedJson margins = OrderedJson::object();
    margins["left"] = writeNumber(setup.margins.left);
    margins["top"] = writeNumber(setup.margins.top);
    margins["right"] = writeNumber(setup.margins.right);
    margins["bottom"] = writeNumber(setup.margins.bottom);
    page["margins"] = margins;
}

// Finishes the two child readers but not the page itself, as the caller may have more members to
// read from it.
PageSetup readPageSetup(ObjectReader& page) {
    PageSetup setup;
    ObjectReader paper = page.object("paper");
    // A paper side must be at least 1, while margins may be 0. Each value is checked by itself;
    // the sum of the margins is not compared with the paper size.
    setup.paperWidth = paper.number("width", setup.paperWidth, 1, kMaxLength);
    setup.paperHeight = paper.number("height", setup.paperHeight, 1, kMaxLength);
    setup.orientation = static_cast<Orientation>(paper.choice("orientation", kOrientations, 0));
    paper.finish();
    ObjectReader margins = page.object("margins");
    setup.margins.left = margins.number("left", setup.margins.left, 0, kMaxLength);
    setup.margins.top = margins.number("top", setup.margins.top, 0, kMaxLength);
    setup.margins.right = margins.number("right", setup.margins.right, 0, kMaxLength);
    setup.margins.bottom = margins.number("bottom", setup.margins.bottom, 0, kMaxLength);
    margins.finish();
    return setup;
}

// Members keep the order in which they are set, so kind, name and rectangle come before the
// members of the content.
OrderedJson writeObject(const ReportObject& object, const FormatInfo& format) {
    OrderedJson json = OrderedJson::object();
    json["kind"] = objectKindName(object.kind());
    json["name"] = object.name;
    json["x"] = writeNumber(object.rect.x);
    json["y"] = writeNumber(object.rect.y);
    json["width"] = writeNumber(object.rect.width);
    json["height"] = writeNumber(object.rect.height);
    // The visitor writes into this same object, so a content member must not reuse one of the
    // names above; it would overwrite the value.
    std::visit(ContentWriter{json, format}, object.content);
    return json;
}

// Adds the object's name to its path to make messages easier to follow: "objects[2]" with the name
// "Logo" gives "objects[2] (Logo)". It runs before the JSON has been checked, so it tests the
// types itself and falls back to the bare path.
std::string placeNamed(const Json& json, const std::string& path) {
    std::string where = path;
    if (json.is_object()) {
        auto name = json.find("name");
        if (name != json.end() && name->is_string() && !name->get<std::string>().empty())
            where += " (" + name->get<std::string>() + ")";
    }
    return where;
}

ReportObject readObject(const Json& json, const std::string& path, const FormatInfo& format) {
    const std::string where = placeNamed(json, path);
    ObjectReader reader(json, where, format);
    ReportObject object;
    // Asked separately because string would turn a missing kind into an empty name, and the
    // message would then speak of an unknown kind.
    if (!reader.has("kind"))
        reader.fail("\"kind\" is missing");
    std::string kindName = reader.string("kind", "");
    object.name = reader.string("name", "");
    ObjectKind kind;
    if (!objectKindFromName(kindName, kind))
        reader.fail("unknown object kind \"" + kindName + "\"");
    // A kind can be known by name and yet have no registered component. This gets its own error
    // kind, so that callers can tell it from a damaged document, and it is tested just for formats
    // that ask for it.
    if (format.checkKindAvailable && !ObjectKindRegistry::instance().isAvailable(kind))
        throw Error(ErrorKind::UnavailableKind,
                    std::string("the template uses the object kind \"") + kindName + "\" (" +
                        where +
                        "), which is not available: no such object component is registered");
    // A position may be negative, but a size may not. A missing member counts as 0.
    object.rect.x = reader.number("x", 0, -kMaxLength, kMaxLength);
    object.rect.y = reader.number("y", 0, -kMaxLength, kMaxLength);
    object.rect.width = reader.number("width", 0, 0, kMaxLength);
    object.rect.height = reader.number("height", 0, 0, kMaxLength);
    object.content = readContent(kind, reader, format);
    // Comes last because the common members and those of the content share this reader; earlier,
    // the content's members would still be unknown.
    reader.finish();
    return object;
}

namespace {

// Turns a failure reported by the platform layer into the engine's own Io error, for reading and
// writing alike.
[[noreturn]] void failFile(const platform::FileFailure& failure,
                           const std::filesystem::path& path) {
    throw Error(ErrorKind::Io, platform::fileFailureMessage(failure, path));
}

} // namespace

// Returns the content as raw bytes, with no check of the encoding. A failure is thrown, so an
// empty result means that the file is empty.
std::string readFileBytes(const std::filesystem::path& path) {
    std::string bytes;
    if (std::optional<platform::FileFailure> failure = platform::readWholeFile(path, bytes))
        failFile(*failure, path);
    return bytes;
}

// Returns normally just when the platform layer reports no failure.
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    if (std::optional<platform::FileFailure> failure = platform::writeWholeFile(path, bytes))
        failFile(*failure, path);
}

} // namespace engine::json_io
