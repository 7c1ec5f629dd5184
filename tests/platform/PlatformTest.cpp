// The platform basics every subsystem relies on: JSON text forms, atomic
// writes, path standardising, identifiers and the library location.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/Base64.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Json.hpp"
#include "platform/Uuid.hpp"
#include "storage/Storage.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

// Pins down the shared platform helpers by what they produce: exact compact and pretty JSON text,
// Chinese refusal messages with line and column, padded Base64, whole-file atomic replacement,
// absolute standardised paths, owner-only folder creation, the upper-case version 4 identifier
// shape and the order in which the data root is chosen. Each test builds its input, calls one
// helper and compares the output, or the refusal text that refusalOf captures, in full. TempDir
// confines the file changes of each test to a fresh folder.
TEST(Json, TextForms) {
    Json value = {{"path", "/a/b"}, {"name", "岚映坊"}, {"n", 3}, {"x", 0.1}, {"big", 1e300}, {"one", 1.0}};
    // Compact output sorts keys, writes slashes as \/, leaves non-ASCII text unescaped, keeps the
    // fraction of 1.0 and writes 1e300 as 1e+300, so any change to number or string formatting
    // fails here.
    EXPECT_EQ(compactJson(value),
              R"({"big":1e+300,"n":3,"name":"岚映坊","one":1.0,"path":"\/a\/b","x":0.1})");
    // Pretty output indents by two spaces, puts a space after each colon and, unlike the compact
    // form, leaves slashes unescaped.
    EXPECT_EQ(prettyJson(Json{{"b", "/x"}, {"a", 1}}), "{\n  \"a\": 1,\n  \"b\": \"/x\"\n}");
    // Escaped slashes read back as plain ones.
    EXPECT_EQ(parseJson(compactJson(value)), value);
}

// Every refusal starts with the same prefix; all but the bare top-level scalars add a 1-based line
// and column. A leading byte order mark is accepted but takes one column, so the error in "[1,]"
// moves from column 4 to column 5 behind it.
TEST(Json, ParseRefusalsSayWhereInChinese) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"5", "无效的 JSON：顶层必须是对象或数组"},
        {"\"s\"", "无效的 JSON：顶层必须是对象或数组"},
        {"true", "无效的 JSON：顶层必须是对象或数组"},
        {"", "无效的 JSON：第 1 行第 1 列：文本意外结束，应为一个值"},
        {"{", "无效的 JSON：第 1 行第 2 列：应为成员名（字符串）"},
        {"[1,]", "无效的 JSON：第 1 行第 4 列：应为一个值"},
        {"{\"a\":1} x", "无效的 JSON：第 1 行第 9 列：值之后有多余的内容"},
        {"{\"a\":\n NaN}", "无效的 JSON：第 2 行第 2 列：应为一个值"},
        {"[1e400]", "无效的 JSON：第 1 行第 2 列：数值超出范围"},
        {"\xEF\xBB\xBF[1,]", "无效的 JSON：第 1 行第 5 列：应为一个值"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole message, position included, is compared, so a shift of one column in the
        // parser's counting fails the case.
        EXPECT_EQ(refusalOf([&] { parseJson(c.text); }), c.message);
    }
    // Arrays are accepted at the top level just like objects, with or without the byte order mark.
    EXPECT_TRUE(parseJson("[]").is_array());
    EXPECT_TRUE(parseJson("\xEF\xBB\xBF[1]").is_array());
}

TEST(Json, NestingIsLimitedAndNulBytesRefused) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Exactly 512 levels parse; 513 is refused at the bracket that goes past the limit, column
    // 513, and 100 000 levels fail at that same column, so the parser stops there instead of
    // descending further.
    EXPECT_TRUE(parseJson(nested(512)).is_array());
    // Brackets inside strings, escaped quotes among them, are text.
    EXPECT_TRUE(parseJson("[\"" + std::string(1000, '[') + "\\\"{\"]").is_array());
    // An escaped backslash before "u0000" leaves that plain text, and other escapes stay allowed.
    EXPECT_EQ(parseJson(R"(["\\u0000", "\u0001", "\u0100"])"), Json::array({"\\u0000", "\x01", "\u0100"}));
    // The enclosing object counts as a level: after {"a": the 512th bracket already exceeds the
    // limit. With the key 岚 the prefix {"岚": is five columns, so the error is at 5 + 512 = 517,
    // which shows that columns count characters, not bytes.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {nested(513), "无效的 JSON：第 1 行第 513 列：嵌套超过 512 层"},
        {nested(100'000), "无效的 JSON：第 1 行第 513 列：嵌套超过 512 层"},
        {"{\"a\":\n" + nested(600) + "}", "无效的 JSON：第 2 行第 512 列：嵌套超过 512 层"},
        {"{\"岚\":" + nested(600) + "}", "无效的 JSON：第 1 行第 517 列：嵌套超过 512 层"},
        {std::string("{\"a\":1}\0{", 9), "无效的 JSON：第 1 行第 8 列：文本中有空字符"},
        {std::string("[\"a\0b\"]", 7), "无效的 JSON：第 1 行第 4 列：文本中有空字符"},
        // Escaped, in a value and in a key, as the raw one.
        {R"(["a\u0000b"])", "无效的 JSON：第 1 行第 4 列：文本中有空字符"},
        {R"({"\u0000":1})", "无效的 JSON：第 1 行第 3 列：文本中有空字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(refusalOf([&] { parseJson(c.text); }), c.message);
    }
}

TEST(Base64, PaddedWithoutLineBreaks) {
    // RFC 4648's vectors, bytes that are not text, and a run past OpenSSL's 48-byte lines.
    std::string sixty(60, 'a'), sixtyText;
    // 60 bytes of 'a' are 20 groups of three, each encoding to YWFh, so the expected text is 80
    // characters with no line break.
    for (int i = 0; i < 20; ++i) sixtyText += "YWFh";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\x89PNG\0\xff", 6), "iVBORwD/"}, {sixty, sixtyText},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        // Short inputs get one or two '=' of padding, and NUL and high bytes are encoded like any
        // other byte.
        EXPECT_EQ(base64(bytes), text);
    }
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNothingOnFailure) {
    TempDir dir;
    fs::path file = dir / "library.json";
    writeFileAtomically(file, "old");
    writeFileAtomically(file, "new");
    EXPECT_EQ(readFile(file), "new");
    // One entry after two writes means the second write replaced the file whole and left no
    // temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A rename over a non-empty folder fails after the data was written.
    fs::create_directories(dir / "busy/inside");
    EXPECT_THROW(writeFileAtomically(dir / "busy", "lost"), QuarelError);
    // The two entries are the file and the busy folder, so the failed write removed its temporary
    // file, and the earlier file keeps its content.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(readFile(file), "new");
}

TEST(Files, ReadFailureNamesTheFile) {
    // The message carries the path as given and the system's reason for the failure.
    EXPECT_EQ(refusalOf([] { readFile("/nonexistent/x"); }), "无法读取文件 /nonexistent/x: No such file or directory");
}

TEST(Files, StandardizedPaths) {
    fs::path cwd = fs::current_path();
    struct Case {
        std::string in;
        fs::path out;
    } cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/a/b/", "/a/b"}, {"/../x", "/x"}, {"/", "/"},
        {"x/y", cwd / "x/y"}, {"../z", cwd.parent_path() / "z"}, {"", cwd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Relative and empty inputs are resolved against the current directory, '..' above the
        // root stays at the root and a trailing slash is dropped; none of these paths needs to
        // exist.
        EXPECT_EQ(standardizedPath(c.in), c.out);
    }
}

TEST(Files, CreateDirectoriesOwnerOnlyKeepingExisting) {
    TempDir dir;
    // The unusual mode 0751 shows whether the existing folder was left alone, while the levels a
    // and a/b that are created get 0700.
    fs::permissions(dir.path(), fs::perms(0751));
    createDirectories(dir / "a/b");
    struct stat info{};
    ::stat(dir.path().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0751u);
    for (const char* sub : {"a", "a/b"}) {
        ::stat((dir / sub).c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << sub;
    }
    std::ofstream(dir / "file") << "x";
    // A path that runs through a regular file cannot be created and is refused with QuarelError.
    EXPECT_THROW(createDirectories(dir / "file/c"), QuarelError);
}

TEST(Uuid, CanonicalUpperCaseAndFresh) {
    // The form 8-4-4-4-12 of upper-case hex digits, version 4, variant 10xx.
    const std::string form = "XXXXXXXX-XXXX-4XXX-vXXX-XXXXXXXXXXXX";
    std::string a = newUUID(), b = newUUID();
    ASSERT_EQ(a.size(), form.size()) << a;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = a[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        // X accepts only 0-9 and A-F, so lower-case hex fails; v accepts 8, 9, A or B; every other
        // position must match exactly, hyphens and the version digit 4 included.
        const bool ok = form[i] == 'X' ? hex : form[i] == 'v' ? std::string("89AB").find(c) != std::string::npos : c == form[i];
        EXPECT_TRUE(ok) << a << " at " << i;
    }
    // Two calls in a row must give different identifiers.
    EXPECT_NE(a, b);
}

TEST(Storage, RootFromEnvironmentElseUserDataFolder) {
    // The test process has no --data-dir argument, so only the other rules apply.
    const char* saved = std::getenv("QUAREL_DATA_DIR");
    // The value is copied into a string before setenv runs, because the pointer getenv returned
    // may not stay valid once the environment changes.
    std::string keep = saved ? saved : "";
    ::setenv("QUAREL_DATA_DIR", "relative/lib", 1);
    // QUAREL_DATA_DIR comes first and is made absolute against the current directory; without it
    // XDG_DATA_HOME/Quarel is used, then HOME/.local/share/Quarel.
    EXPECT_EQ(Storage::root(), fs::current_path() / "relative/lib");
    ::unsetenv("QUAREL_DATA_DIR");
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(Storage::root(), fs::path("/xdg/data/Quarel"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(Storage::root(), fs::path("/home/someone/.local/share/Quarel"));
    if (saved) ::setenv("QUAREL_DATA_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace quarel::test
