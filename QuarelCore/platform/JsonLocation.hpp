// Where a value being decoded sits, so that a refused document says where it
// went wrong: the file, the record path ("photos[3].timeline[12].edit"), the
// key, and what was expected there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarel {

struct JsonLocation {
    std::string file;  // may be empty
    std::string path;  // empty at the top of the document

    JsonLocation member(std::string_view key) const;  // path + ".key"
    JsonLocation element(size_t index) const;         // path + "[index]"

    // Throws QuarelError "无法解码 FILE：PATH 的键 "KEY"：PROBLEM", leaving out
    // the parts that are empty.
    [[noreturn]] void fail(std::string_view key, std::string_view problem) const;
};

// The problem texts the decoders report, so that every reader words them alike.
std::string missingKeyProblem(std::string_view expected);  // 缺少必需的键（应为…）
std::string wrongTypeProblem(std::string_view expected, std::string_view found);  // 应为…，实际为…

}  // namespace quarel
