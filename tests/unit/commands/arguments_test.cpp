/*
 * Feeds argument texts to the decoder, reads the results with the four typed readers, and compares
 * each value or rejection with exact expected text. The main table runs its rows twice, once on
 * arguments from decode_arguments and once on a tree the JSON library parsed, so that both routes
 * must answer alike. Separate tests cover raw byte payloads, the wording used for JSON values,
 * malformed texts, size and depth limits, and random edits checked against the library. The
 * readers word their own rejections, so a text can decode well and still fail when a key is read.
 */
#include "commands/arguments.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "commands/bytes_decoder.h"

using commands::Args;
using commands::decode_arguments;
using nlohmann::json;

namespace {

// Picks the typed reader that decode() calls for a row; a new reader needs a value here and a
// branch there.
enum class Kind { required_string, optional_string, boolean, bytes };

// The pointer members refer to string literals, which live for the whole program. The expected
// text is a std::string because many rows build it by joining a prefix and a reason.
struct Case {
  Kind kind;
  const char* command;
  const char* key;
  const char* args_json;
  std::string expected;  // the decoded value as JSON, or the rejection text
};

// The decoded value as JSON text, or the rejection, so one column holds both.
std::string decode(Args& args, const Case& c) {
  // A generic lambda, because the readers return different value types. Dumping through JSON gives
  // them one form: the bytes 7, 8, 9 become [7,8,9], and a string keeps its quotes, so an empty
  // string shows as two quote marks and can't be mistaken for an empty rejection.
  const auto as_text = [](const auto& result) -> std::string {
    if (!result) return result.error();
    return json(*result).dump();
  };
  switch (c.kind) {
    case Kind::required_string: return as_text(commands::required_string(args, c.command, c.key));
    // This reader has three outcomes, so it is unwrapped twice: the outer result tells rejection
    // from success, the inner optional tells a missing or null key from a string. The bare word
    // absent can't collide with a real value, since a string of that text would be dumped with
    // quotes.
    case Kind::optional_string: {
      const auto result = commands::optional_string(args, c.command, c.key);
      if (!result) return result.error();
      return *result ? json(**result).dump() : "absent";
    }
    case Kind::boolean: return as_text(commands::required_bool(args, c.command, c.key));
    case Kind::bytes: return as_text(commands::byte_array(args, c.command, c.key));
  }
  // Reached only by a kind outside the four enumerators, because each branch above returns.
  return "";
}

// Takes the key first and the command second, the reverse of the readers' order. Both are plain C
// strings, so swapped arguments would compile and only the comparison would fail. For url and
// open_external_url it gives "invalid args `url` for command `open_external_url`: ".
std::string prefix(const char* key, const char* command) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: ";
}

// These four strings must stay above the table. Objects at namespace scope in one source file are
// initialized in the order of their definitions, and the rows copy these texts while the table is
// being built.
const std::string url_error = prefix("url", "open_external_url");
const std::string editable_error = prefix("editable", "show_web_context_menu");
const std::string bytes_error = prefix("bytes", "save_download_bytes");
const std::string filename_error = prefix("filename", "save_download_bytes");

// Rejections come in two forms: "invalid type" when the JSON kind is wrong, "invalid value" when
// an integer is outside 0 to 255. So 256 and -1 are invalid values, while 1.0 and 1e2 are refused
// as floats although they are whole numbers. 18446744073709551616 is 2^64, one more than an
// unsigned 64-bit integer holds, so it is read as a float and printed with its shortest round-trip
// digits, padded with zeros.
const Case cases[] = {
    {Kind::required_string, "open_external_url", "url", R"({"url":"https://a.example/"})", R"("https://a.example/")"},
    {Kind::required_string, "open_external_url", "url", R"({"url":"","other":1})", R"("")"},
    {Kind::required_string, "open_external_url", "url", "{}",
     url_error + "command open_external_url missing required key url"},
    {Kind::required_string, "open_external_url", "url", R"({"URL":"x"})",
     url_error + "command open_external_url missing required key url"},
    {Kind::required_string, "open_external_url", "url", R"({"url":null})", url_error + "invalid type: null, expected a string"},
    {Kind::required_string, "open_external_url", "url", R"({"url":5})", url_error + "invalid type: integer `5`, expected a string"},
    {Kind::required_string, "open_external_url", "url", R"({"url":-5})", url_error + "invalid type: integer `-5`, expected a string"},
    {Kind::required_string, "open_external_url", "url", R"({"url":1.5})",
     url_error + "invalid type: floating point `1.5`, expected a string"},
    {Kind::required_string, "open_external_url", "url", R"({"url":true})",
     url_error + "invalid type: boolean `true`, expected a string"},
    {Kind::required_string, "open_external_url", "url", R"({"url":["x"]})", url_error + "invalid type: sequence, expected a string"},
    {Kind::required_string, "open_external_url", "url", R"({"url":{"a":1}})", url_error + "invalid type: map, expected a string"},

    {Kind::boolean, "show_web_context_menu", "editable", R"({"editable":true})", "true"},
    {Kind::boolean, "show_web_context_menu", "editable", R"({"editable":false})", "false"},
    {Kind::boolean, "show_web_context_menu", "editable", R"({"editable":"true"})",
     editable_error + "invalid type: string \"true\", expected a boolean"},
    {Kind::boolean, "show_web_context_menu", "editable", R"({"editable":1})",
     editable_error + "invalid type: integer `1`, expected a boolean"},
    {Kind::boolean, "show_web_context_menu", "editable", R"({"editable":0})",
     editable_error + "invalid type: integer `0`, expected a boolean"},
    {Kind::boolean, "show_web_context_menu", "editable", R"({"editable":null})",
     editable_error + "invalid type: null, expected a boolean"},
    {Kind::boolean, "show_web_context_menu", "editable", "{}",
     editable_error + "command show_web_context_menu missing required key editable"},

    {Kind::optional_string, "save_download_bytes", "filename", R"({"filename":"a.txt"})", R"("a.txt")"},
    {Kind::optional_string, "save_download_bytes", "filename", R"({"filename":null})", "absent"},
    {Kind::optional_string, "save_download_bytes", "filename", "{}", "absent"},
    {Kind::optional_string, "save_download_bytes", "filename", R"({"filename":5})",
     filename_error + "invalid type: integer `5`, expected a string"},
    {Kind::optional_string, "save_download_bytes", "filename", R"({"filename":false})",
     filename_error + "invalid type: boolean `false`, expected a string"},
    {Kind::optional_string, "save_download_bytes", "filename", R"({"filename":[]})",
     filename_error + "invalid type: sequence, expected a string"},

    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[]})", "[]"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[0,1,9,10,99,100,199,200,255]})", "[0,1,9,10,99,100,199,200,255]"},
    {Kind::bytes, "save_download_bytes", "bytes", "{ \"bytes\" : [ 7 ,\n\t8\r, 9 ] }", "[7,8,9]"},
    {Kind::bytes, "save_download_bytes", "bytes", "{}", bytes_error + "command save_download_bytes missing required key bytes"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[1,256]})", bytes_error + "invalid value: integer `256`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[-1]})", bytes_error + "invalid value: integer `-1`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[1000]})", bytes_error + "invalid value: integer `1000`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[99999999999]})",
     bytes_error + "invalid value: integer `99999999999`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[-99999999999]})",
     bytes_error + "invalid value: integer `-99999999999`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[18446744073709551616]})",
     bytes_error + "invalid type: floating point `18446744073709552000.0`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[1.0]})", bytes_error + "invalid type: floating point `1.0`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[1e2]})", bytes_error + "invalid type: floating point `100.0`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[2E0]})", bytes_error + "invalid type: floating point `2.0`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[0.5]})", bytes_error + "invalid type: floating point `0.5`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":["1"]})", bytes_error + "invalid type: string \"1\", expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[null]})", bytes_error + "invalid type: null, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[true]})", bytes_error + "invalid type: boolean `true`, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[[1]]})", bytes_error + "invalid type: sequence, expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[{}]})", bytes_error + "invalid type: map, expected u8"},
    // the first element that does not fit is the one named
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[1,"x",256]})", bytes_error + "invalid type: string \"x\", expected u8"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":{"0":1}})", bytes_error + "invalid type: map, expected a sequence"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":"AQI="})",
     bytes_error + "invalid type: string \"AQI=\", expected a sequence"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":null})", bytes_error + "invalid type: null, expected a sequence"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":12})", bytes_error + "invalid type: integer `12`, expected a sequence"},
    // repeated keys: the last counts
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[256],"bytes":[5]})", "[5]"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":[5],"bytes":null})", bytes_error + "invalid type: null, expected a sequence"},
    {Kind::bytes, "save_download_bytes", "bytes", R"({"bytes":null,"bytes":[6]})", "[6]"},
    // an escaped key is the same key
    {Kind::bytes, "save_download_bytes", "bytes", R"({"by\u0074es":[3]})", "[3]"},
    // arguments that are not an object have no keys
    {Kind::bytes, "save_download_bytes", "bytes", "[1,2]", bytes_error + "command save_download_bytes missing required key bytes"},
    {Kind::required_string, "open_external_url", "url", "\"https://a.example/\"",
     url_error + "command open_external_url missing required key url"},
    {Kind::optional_string, "save_download_bytes", "filename", "null", "absent"},
};

}  // namespace

// Both passes share one expected text per row, so a wording or rule changed on one route alone
// shows up here. The "streamed" or "parsed" label in the message names the route that differs.
TEST(Arguments, StreamedAndParsedArgumentsDecodeAlike) {
  for (const Case& c : cases) {
    auto streamed = decode_arguments(c.args_json);
    // The text after the macro is evaluated only when the assertion fails, so error() is not
    // called on a result that holds a value.
    ASSERT_TRUE(streamed.has_value()) << c.args_json << ": " << streamed.error();
    EXPECT_EQ(decode(*streamed, c), c.expected) << "streamed " << c.args_json;

    // This pass goes round decode_arguments: only the object member is filled, so byte_array has
    // to take the bytes from the JSON tree. A fresh Args is used because the readers take theirs
    // by non-const reference.
    Args parsed;
    // json::parse throws on malformed text, so rows in this table must be valid JSON. Malformed
    // texts belong in the RejectsWhatIsNotJson table.
    parsed.object = json::parse(c.args_json);
    EXPECT_EQ(decode(parsed, c), c.expected) << "parsed " << c.args_json;
  }
}

// Kept out of the shared table because the two routes differ here: the JSON library reads -0 as
// the integer 0 and loses the sign, while the decoder reports the float -0.0.
TEST(Arguments, MinusZeroIsAFloatAsInAnyTypedDecoder) {
  auto args = decode_arguments(R"({"bytes":[1,-0]})");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(commands::byte_array(*args, "save_download_bytes", "bytes").error(),
            bytes_error + "invalid type: floating point `-0.0`, expected u8");
}

// A call that carried bare bytes has a rejection of its own, apart from a missing key, and all
// four readers must give it.
TEST(Arguments, RawPayloadHasNoKeys) {
  Args args = commands::raw_payload_arguments();
  // Spelled out whole, without prefix(), so one complete rejection can be read here as it is
  // returned.
  const std::string expected =
      "invalid args `url` for command `open_external_url`: command open_external_url expected a value for key url "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(commands::required_string(args, "open_external_url", "url").error(), expected);
  // An optional key is no exception: with {} this reader answers absent, but with a raw payload it
  // must reject, since the call had no place for a key at all.
  EXPECT_EQ(commands::optional_string(args, "save_download_bytes", "filename").error(),
            filename_error + "command save_download_bytes expected a value for key filename but the IPC call used a bytes payload");
  EXPECT_EQ(commands::required_bool(args, "show_web_context_menu", "editable").error(),
            editable_error + "command show_web_context_menu expected a value for key editable but the IPC call used a bytes payload");
  EXPECT_EQ(commands::byte_array(args, "save_download_bytes", "bytes").error(),
            bytes_error + "command save_download_bytes expected a value for key bytes but the IPC call used a bytes payload");
}

// The bytes arrive outside the JSON and the remaining arguments inside it. The JSON also holds a
// bytes key with 256, which byte_array would refuse if it read it, so getting 1, 2, 3 proves that
// the raw bytes take precedence.
TEST(Arguments, BytesSentRawBesideTheOtherArguments) {
  auto args = commands::decode_arguments_with_bytes(std::vector<unsigned char>{1, 2, 3}, R"({"filename":"a.bin","bytes":[256]})");
  ASSERT_TRUE(args.has_value());
  // One dereference opens the result, and the comparison is then with the optional inside it. An
  // empty optional is unequal to the text, so a lost filename fails here too.
  EXPECT_EQ(*commands::optional_string(*args, "save_download_bytes", "filename"), "a.bin");
  EXPECT_EQ(*commands::byte_array(*args, "save_download_bytes", "bytes"), (std::vector<unsigned char>{1, 2, 3}));
  // Empty raw bytes are passed with an unfinished object: the JSON part must be well-formed
  // whatever the bytes are.
  EXPECT_FALSE(commands::decode_arguments_with_bytes({}, "{").has_value());
}

// Pins the wording that the rejections above are made of. Floats are written without an exponent
// and with at least one digit after the point, so 100.0 stays distinct from the integer 100 and
// 1e-7 becomes 0.0000001.
TEST(DescribeJsonValue, WritesNumbersAndTextsAsATypedDecoderDoes) {
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone does
  // not fit a signed 64-bit type. The control-character string passes its length of 3, since its
  // first byte is NUL and would otherwise end it. In texts, quotes, backslashes, controls, U+00A0
  // and U+2028 are escaped, while letters and emoji stay as they are.
  const std::pair<json, std::string> cases[] = {
      {json(1.0), "floating point `1.0`"},
      {json(100.0), "floating point `100.0`"},
      {json(-2.5), "floating point `-2.5`"},
      {json(0.1), "floating point `0.1`"},
      {json(1e-7), "floating point `0.0000001`"},
      {json(1e20), "floating point `100000000000000000000.0`"},
      {json(1e300), "floating point `1" + std::string(300, '0') + ".0`"},
      {json(123456.789), "floating point `123456.789`"},
      {json(std::int64_t{-9223372036854775807 - 1}), "integer `-9223372036854775808`"},
      {json(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
      {json("a\"b\\c\n\t\r"), R"(string "a\"b\\c\n\t\r")"},
      {json(std::string("\x00\x01\x7f", 3)), R"(string "\0\u{1}\u{7f}")"},
      {json("é文 \u00a0\u2028😀"), "string \"é文 \\u{a0}\\u{2028}😀\""},
      {json(nullptr), "null"},
      {json(false), "boolean `false`"},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(commands::describe_json_value(value), expected) << value.dump();
}

TEST(DecodeArguments, RejectsWhatIsNotJson) {
  // Several entries hide the error behind something that looks like another case. [256,1x] starts
  // with a number too large for a byte, which alone would decode and be refused later by
  // byte_array; the 1x must make the whole text fail. Others are well-formed up to the last
  // character, or hold a raw control byte, a byte that is not UTF-8, or half of a surrogate pair.
  const char* texts[] = {
      "", "{", "}", "{\"bytes\":[1,2]", "{\"bytes\":[1,]}", "{\"bytes\":[,1]}", "{\"bytes\":[01]}",
      "{\"bytes\":[1 2]}", "{\"bytes\":[1,2}", "{\"bytes\":[256,1x]}", "{\"bytes\":[+1]}", "{\"bytes\":[.5]}",
      "{\"bytes\":[1.]}", "{\"bytes\":[1e]}", "{\"bytes\":[\"a]}", "{\"a\":tru}", "{\"a\":1}x", "{'a':1}",
      "{\"a\" 1}", "{\"a\":1,}", "{,}", "{\"a\":[1}]}", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\\x\"}",
      "{\"bytes\":[1,\"\\ud800\"]}", "[1,]", "nul", "{\"a\":1}{}", "{1:2}",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(decode_arguments(text).has_value()) << text;
    // Guards the table itself: an entry the JSON library accepts would be a mistake in the test,
    // not in the decoder.
    EXPECT_FALSE(json::accept(text)) << "table entry is JSON: " << text;
  }
}

// The JSON library stops at a NUL and skips a leading byte order mark, so a decoder
// that hands it pieces of the text must not trust it with those two.
TEST(DecodeArguments, RejectsNulAndByteOrderMarkAnywhere) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As plain C strings, the entries with a NUL
  // would end at it, and some would be refused merely for being cut short. Literals are split
  // after \xBF where a digit follows, because a hex escape takes in all the hex digits after it.
  const std::string texts[] = {
      "{\"a\":1\0x}"s, "{\"bytes\":[7\0garbage],\"filename\":\"f\"}"s, "{\"editable\":true\0!!}"s,
      "{\"a\":1}\0"s, "1\0x"s, "{\"bytes\":[1,2\0]}"s, "{\"a\":\"x\0\"}"s,
      "\xEF\xBB\xBF{\"a\":1}"s, "\xEF\xBB\xBF[1]"s, "{\"a\":\xEF\xBB\xBF" "1}"s, "{\"bytes\":[1,\xEF\xBB\xBF" "2]}"s,
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(decode_arguments(text).has_value()) << json(text).dump();
    // json::accept can't serve as the cross-check here as it does above, since the library accepts
    // some of these texts, such as [1] after a byte order mark. The project's own is_json_text is
    // held to the stricter rule instead.
    EXPECT_FALSE(commands::is_json_text(text)) << json(text).dump();
  }
  EXPECT_TRUE(decode_arguments("{\"a\":\"\\u0000\\ufeff\"}").has_value());  // escaped, they are just characters
}

// Writes 0 to 255 three times over, 768 elements, so that numbers of one, two and three digits
// meet each other and the wrap from 255 back to 0. The same list is written once without spaces
// and once with spaces and line breaks.
TEST(DecodeArguments, DecodesEveryByteValueInAnySpacing) {
  std::vector<unsigned char> expected;
  std::string tight = "{\"bytes\":[", spaced = "{\"bytes\": [ ";
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) {
      // The comma operator keeps both appends under the one condition, so neither text gets a
      // separator before its first element. The test is on expected, not on value, because the
      // second and third rounds start at 0 again and do need a comma there.
      if (!expected.empty()) tight += ",", spaced += value % 2 ? " , " : ",\n";
      tight += std::to_string(value), spaced += std::to_string(value);
      expected.push_back(static_cast<unsigned char>(value));
    }
  }
  for (std::string text : {tight + "]}", spaced + " ] }"}) {
    auto args = decode_arguments(text);
    ASSERT_TRUE(args.has_value()) << args.error();
    EXPECT_EQ(*commands::byte_array(*args, "save_download_bytes", "bytes"), expected);
  }
}

// Random edits of argument texts: the decoder accepts exactly what the JSON library
// accepts, and where both accept, the streamed bytes equal the parsed ones.
TEST(DecodeArguments, AgreesWithTheJsonLibraryOnEditedTexts) {
  // The seeds differ in what an edit can break: a plain byte list beside escaped quotes, loose
  // spacing with nested values, elements that byte_array refuses, and a longer run of bytes.
  const std::string seeds[] = {
      R"({"bytes":[0,12,255,7,100],"filename":"a \"b\".txt"})",
      R"( { "bytes" : [ 1 , 22 , 133 ] , "x" : [ [ ] , { } , null , -0.5e3 ] } )",
      R"({"filename":null,"bytes":[256,-1,1.0,"s",[2],{"k":3}]})",
      R"({"bytes":[0,1,2,10,99,100,199,200,249,250,255,3,4,5,6,7,8,9,10,11,12,13],"filename":"x"})",
  };
  // Made of characters that matter to JSON: digits, number signs, punctuation, quotes, the
  // backslash, white space, and the letters of true, false, null and bytes. Edits therefore often
  // give texts that are nearly or still valid.
  const std::string alphabet = "0123456789-+.eE,:[]{}\" \\ntrufalsbyte";
  // A fixed seed, and plain remainders instead of the library's distributions, whose results vary
  // between implementations. The engine's sequence is set by the C++ standard, so a failing text
  // comes back on the next run.
  std::mt19937 random(20240611);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[round % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, one past the last character. There an insertion appends,
      // while erasing and replacing are skipped by their checks, so a round may make fewer changes
      // than it counted.
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    auto decoded = decode_arguments(text);
    // Stops at the first disagreement and prints its text. Passing it also means that json::parse
    // below can't throw, because a decoded text is one the library accepts.
    ASSERT_EQ(decoded.has_value(), json::accept(text)) << text;
    if (!decoded) continue;
    ++accepted;
    Args parsed;
    parsed.object = json::parse(text);
    // The last two members stay empty because decode() reads only the kind, the command and the
    // key.
    const Case bytes_case{Kind::bytes, "save_download_bytes", "bytes", "", ""};
    const Case name_case{Kind::optional_string, "save_download_bytes", "filename", "", ""};
    // The two routes read -0 differently, as MinusZeroIsAFloatAsInAnyTypedDecoder shows, so their
    // answers about bytes may differ. The search covers the whole text, and -0.5 matches too; the
    // filename is still compared for such texts.
    if (text.find("-0") == std::string::npos) {
      EXPECT_EQ(decode(*decoded, bytes_case), decode(parsed, bytes_case)) << text;
    }
    EXPECT_EQ(decode(*decoded, name_case), decode(parsed, name_case)) << text;
  }
  EXPECT_GT(accepted, 100);  // the edits must leave enough valid texts to compare
}

// Beyond the limits a text is refused before anything of its size is built, JSON or
// not; within them it decodes as usual.
TEST(DecodeArguments, BoundsTheTextBesideTheBytesItsDepthAndItsNumbers) {
  const std::size_t depth = commands::max_argument_depth;
  // nested(2) gives [[]]. An object around it adds one level, so a value of depth - 1 levels
  // inside an object reaches the limit exactly.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string too_deep = "the arguments nest deeper than " + std::to_string(depth) + " levels";
  const std::string too_long = "the arguments take more than " + std::to_string(commands::max_argument_text) +
                               " bytes of text besides the `bytes` array";
  const std::string too_long_number =
      "the arguments hold a number longer than " + std::to_string(commands::max_argument_number) + " characters";
  const std::string longest_number(commands::max_argument_number, '7');
  // "url" with its quotes and the value's quotes: the value's own characters fill the rest.
  const std::string fill(commands::max_argument_text - 7, 'x');
  // Hides the file-level Case inside this test. Texts are std::string here because they are built
  // from the limits at run time.
  struct Case {
    std::string label;
    std::string text;
    std::string error;  // empty: decodes
  };
  // Rows come in pairs, one at a limit and one just past it. For "spread over keys", the first
  // value gives up 10 bytes, while "junk" with its quotes adds 6 and its value 12, so the total is
  // 8 over the limit. An element inside bytes sits below both the object and the array, so depth -
  // 1 levels there are one too many. Rows that are both oversized and malformed expect the limit's
  // message, so the limit must be reported ahead of the syntax error.
  const Case cases[] = {
      {"deepest value", "{\"junk\":" + nested(depth - 1) + "}", ""},
      {"value one level deeper", "{\"junk\":" + nested(depth) + "}", too_deep},
      {"deepest text that is not an object", nested(depth), ""},
      {"text one level deeper", nested(depth + 1), too_deep},
      {"deep element of the bytes", "{\"bytes\":[1," + nested(depth - 1) + "]}", too_deep},
      {"deep and not JSON", "{\"junk\":" + std::string(depth + 1, '[') + "}", too_deep},
      {"longest text", "{\"url\":\"" + fill + "\"}", ""},
      {"one byte longer", "{\"url\":\"" + fill + "x\"}", too_long},
      {"spread over keys", "{\"url\":\"" + fill.substr(10) + "\",\"junk\":\"0123456789\"}", too_long},
      {"string elements of the bytes count", "{\"bytes\":[\"" + fill + "x\"]}", too_long},
      {"long and not JSON", "{\"url\":\"" + fill + "x\\q\"}", too_long},
      {"longest number", "{\"url\":" + longest_number + "}", ""},
      {"longest number a page writes, in the bytes", "{\"bytes\":[1,-2.2250738585072014e-308]}", ""},
      {"numbers side by side", "{\"junk\":[" + longest_number + "," + longest_number + "]}", ""},
      {"one digit longer", "{\"url\":" + longest_number + "7}", too_long_number},
      {"long fraction", "{\"url\":-0." + std::string(commands::max_argument_number, '0') + "}", too_long_number},
      {"long element of the bytes", "{\"bytes\":[1,2," + longest_number + "7]}", too_long_number},
      {"long number in a value no command reads", "{\"junk\":{\"a\":[" + longest_number + "7]}}", too_long_number},
      {"long number that is the whole text", longest_number + "7", too_long_number},
      {"long number and not JSON", "{\"url\":" + longest_number + "7x}", too_long_number},
      {"digits in a string are text", "{\"url\":\"" + longest_number + longest_number + "\"}", ""},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_arguments(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.label << ": " << decoded.error();
    } else {
      // A text that decodes against expectation is shown as "decoded", which avoids calling
      // error() on a result that has none.
      EXPECT_EQ(decoded ? std::string("decoded") : decoded.error(), c.error) << c.label;
    }
  }
  // A byte array as long as a call may be is not text beside the bytes.
  std::string bytes = "{\"bytes\":[";
  // Adds four characters at a time until the text is at least 16 bytes longer than the limit on
  // text. The final 0 follows the last comma, so the array stays valid JSON.
  for (std::size_t i = 0; bytes.size() < commands::max_argument_text + 16; ++i) bytes += "255,";
  bytes += "0]}";
  EXPECT_TRUE(decode_arguments(bytes).has_value());
}

// Arrays and objects that no command reads are checked and stand as empty values of
// their kind: enough for a command's type check and its rejection text.
TEST(DecodeArguments, KeepsNoTreeOfValuesNoCommandReads) {
  // The array under editable is reduced to an empty one as well, yet required_bool can still say
  // "sequence", because the wording depends on the kind and not on the contents.
  auto args = decode_arguments(R"({"url":"https://a.example/","junk":[1,{"x":[2]}],"more":{"a":[]},"editable":[true]})");
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_EQ(args->object.at("junk"), json::array());
  EXPECT_EQ(args->object.at("more"), json::object());
  EXPECT_EQ(*commands::required_string(*args, "open_external_url", "url"), "https://a.example/");
  EXPECT_EQ(commands::required_bool(*args, "show_web_context_menu", "editable").error(),
            prefix("editable", "show_web_context_menu") + "invalid type: sequence, expected a boolean");
  // Dropping the contents does not mean skipping them: a trailing comma deep inside a value no
  // command reads still makes the whole text fail.
  EXPECT_FALSE(decode_arguments(R"({"junk":[1,{"x":[2,]}]})").has_value());
}
