/*
 * Exercises CompileGLSL, its scratch files and ValidateSpirv. Some tests run the real glslc and
 * inspect the returned bytes, messages and log; others point the compiler path at a small shell
 * script that saves its arguments and emits chosen bytes, which exposes the command line and the
 * handling of bad output. The compiler path and PATH belong to the whole process, so a test that
 * changes either must put it back before the next one runs.
 */
#include "rhi/ShaderCompiler.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Files.h"

using namespace nyra;
using namespace nyra::rhi;
namespace fs = std::filesystem;

namespace {

// Covers the screen with one triangle and no vertex buffer: index 0 gives uv (0,0) and position
// (-1,-1), index 1 gives (2,0) and (3,-1), index 2 gives (0,2) and (-1,3).
const char* kVertex = R"(#version 450
layout(location = 0) out vec2 uv;
void main() {
    uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* kFragment = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.5, 0.25, 1.0); }
)";
const char* kCompute = R"(#version 450
layout(local_size_x = 1) in;
void main() {}
)";

// Restores the compiler path a test changed.
struct CompilerPathGuard {
    std::string saved = GetShaderCompilerPath();
    ~CompilerPathGuard() { SetShaderCompilerPath(saved); }
};

// A stand-in compiler: a shell script that records its arguments and writes `spirvHex` (as
// raw bytes) to the file after "-o".
std::string FakeCompiler(const test::TempDir& dir, const std::string& bytesPrintf) {
    const std::string path = dir / "fake-glslc";
    // The arguments are saved first because the shift loop then discards them up to "-o", leaving
    // the output path in $2. bytesPrintf serves as a printf format, so it takes octal escapes:
    // \003\002\043\007 becomes the bytes 03 02 23 07, the SPIR-V magic number 0x07230203 in
    // little-endian order.
    test::WriteTextFile(path, "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > '" + (dir / "args.txt") + "'\n"
                              "while [ \"$1\" != \"-o\" ]; do shift; done\n"
                              "printf '" + bytesPrintf + "' > \"$2\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

size_t FilesIn(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

} // namespace

TEST(CompileGLSL, CompilesEachStageToValidSpirv) {
    struct Case { const char* source; ShaderStage stage; };
    const Case cases[] = {
        {kVertex, ShaderStage::Vertex},
        {kFragment, ShaderStage::Fragment},
        {kCompute, ShaderStage::Compute},
        {kFragment, static_cast<ShaderStage>(3)}, // no stage: compiled as a fragment shader
    };
    for (const Case& c : cases) {
        const ShaderCompileResult result = CompileGLSL(c.source, c.stage);
        ASSERT_FALSE(result.spirv.empty()) << int(c.stage) << result.messages;
        EXPECT_EQ(result.spirv.size() % 4, 0u);
        EXPECT_EQ(result.stage, c.stage);
        EXPECT_EQ(result.entryPoint, "main");
        EXPECT_TRUE(ValidateSpirv(result.spirv.data(), result.spirv.size()));
    }
}

TEST(CompileGLSL, ScratchFilesArePrivateAndRemoved) {
    const fs::path first = MakeShaderScratchPaths();
    const fs::path second = MakeShaderScratchPaths();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.parent_path(), second.parent_path());
    const std::string pid = std::to_string(getpid());
    const std::string a = first.filename().string(), b = second.filename().string();
    ASSERT_EQ(a.rfind("nyra_shader_" + pid + "_", 0), 0u) << a;
    // Both names end in a running number, so if the first has 7 the second must have 8. stoull
    // stops at the first non-digit, so a suffix after the number would not matter.
    EXPECT_EQ(std::stoull(b.substr(b.rfind('_') + 1)), std::stoull(a.substr(a.rfind('_') + 1)) + 1);

    struct stat info {};
    ASSERT_EQ(stat(first.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());

    // One compile succeeds and one fails, so the empty folder checked below covers the clean-up on
    // both paths.
    ASSERT_FALSE(CompileGLSL(kVertex, ShaderStage::Vertex).spirv.empty());
    EXPECT_TRUE(CompileGLSL("#version 450\nvoid main() { nope(); }\n", ShaderStage::Vertex).spirv.empty());
    EXPECT_EQ(FilesIn(first.parent_path()), 0u);
}

TEST(CompileGLSL, BrokenSourceLogsTheCompilersMessage) {
    test::LogCapture log;
    const ShaderCompileResult result =
        CompileGLSL("#version 450\nvoid main() { undefinedThing = 1; }\n", ShaderStage::Fragment);
    EXPECT_TRUE(result.spirv.empty());
    EXPECT_NE(result.messages.find("undefinedThing"), std::string::npos) << result.messages;
    EXPECT_TRUE(log.Contains("[RHI] CompileGLSL: glslc failed (exit code 1): "));
    EXPECT_TRUE(log.Contains("undefinedThing"));
}

TEST(CompileGLSL, EmptySourceIsRefused) {
    test::LogCapture log;
    const ShaderCompileResult result = CompileGLSL("", ShaderStage::Compute);
    EXPECT_TRUE(result.spirv.empty());
    // A refused call does not echo the requested stage: Compute was asked for, yet the result
    // reads Vertex.
    EXPECT_EQ(result.stage, ShaderStage::Vertex);
    EXPECT_TRUE(log.Contains("[RHI] CompileGLSL: empty source provided"));
}

TEST(CompileGLSL, PassesArgumentsWithoutAShell) {
    CompilerPathGuard guard;
    test::TempDir dir;
    SetShaderCompilerPath(FakeCompiler(dir, "\\003\\002\\043\\007"));
    // Shell syntax in the include folder must arrive as one plain argument.
    const std::string include = dir / "inc $(touch pwned); `touch pwned2`";
    CompileGLSL(kFragment, ShaderStage::Task, include);
    const std::string args = core::ReadWholeFile(dir / "args.txt").value_or("");
    EXPECT_EQ(args.rfind("-fshader-stage=task\n-o\n", 0), 0u) << args;
    // The script prints one argument per line, so the newlines on both sides prove the folder
    // arrived whole; a split at its first space would end the line after "inc".
    EXPECT_NE(args.find("\n-I\n" + include + "\n"), std::string::npos) << args;
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(CompileGLSL, RefusesSpirvThatIsNotWholeWordsOrInvalid) {
    CompilerPathGuard guard;
    struct Case { const char* bytes; const char* line; };
    // Five bytes fail the size rule, as 5 % 4 is 1. Eight bytes are two whole words but shorter
    // than the five-word SPIR-V header, so that case has to fail on its contents; only the prefix
    // of its message is compared.
    const Case cases[] = {
        {"\\003\\002\\043\\007\\001", "CompileGLSL: refused the compiler's output: SPIR-V of 5 bytes is not a whole number of words"},
        {"\\003\\002\\043\\007\\000\\000\\000\\000", "CompileGLSL: refused the compiler's output: "},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        SetShaderCompilerPath(FakeCompiler(dir, c.bytes));
        test::LogCapture log;
        EXPECT_TRUE(CompileGLSL(kFragment, ShaderStage::Fragment).spirv.empty()) << c.bytes;
        EXPECT_TRUE(log.Contains(std::string("[RHI] ") + c.line)) << c.bytes;
    }
}

// The default compiler is "glslc" on the command search path, wherever it lives: one there
// is run (without a shell), and with none there the run fails with its line.
TEST(CompileGLSL, CompilerIsFoundOnTheSearchPath) {
    CompilerPathGuard guard;
    EXPECT_EQ(GetShaderCompilerPath(), "glslc");
    test::TempDir dir, empty;
    FakeCompiler(dir, "\\003\\002\\043\\007");
    fs::rename(dir / "fake-glslc", dir / "glslc");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder without a glslc comes first, so the search has to carry on to the second one.
    setenv("PATH", (empty.Path() + ":" + dir.Path()).c_str(), 1);
    {
        test::LogCapture found;
        CompileGLSL(kFragment, ShaderStage::Fragment);
        EXPECT_FALSE(found.Contains("CompileGLSL: cannot run"));
    }
    setenv("PATH", empty.Path().c_str(), 1);
    test::LogCapture missing;
    const ShaderCompileResult result = CompileGLSL(kFragment, ShaderStage::Fragment);
    setenv("PATH", oldPath.c_str(), 1);
    // Only the first run could write this file, as the second found no compiler, so it proves the
    // renamed script was started.
    const std::string args = core::ReadWholeFile(dir / "args.txt").value_or("");
    EXPECT_EQ(args.rfind("-fshader-stage=fragment\n-o\n", 0), 0u) << args;
    EXPECT_TRUE(result.spirv.empty());
    EXPECT_TRUE(missing.Contains("[RHI] CompileGLSL: cannot run 'glslc' (No such file or directory)"));
}

TEST(ValidateSpirv, NamesWhyItRefuses) {
    std::string error;
    const uint8_t six[6] = {3, 2, 0x23, 7, 0, 0};
    EXPECT_FALSE(ValidateSpirv(six, sizeof(six), &error));
    EXPECT_EQ(error, "SPIR-V of 6 bytes is not a whole number of words");
    EXPECT_FALSE(ValidateSpirv(nullptr, 0, &error));
    // These 20 bytes are five whole words, so the size rule lets them through and the refusal has
    // to come from their contents.
    const uint32_t garbage[5] = {0x07230203, 0x00010000, 0, 99, 0};
    EXPECT_FALSE(ValidateSpirv(reinterpret_cast<const uint8_t*>(garbage), sizeof(garbage), &error));
    EXPECT_FALSE(error.empty());
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child does not
// start from a process in which the tests above have already made the scratch folder.
TEST(CompileGLSLDeathTest, ScratchFolderIsRemovedAtExit) {
    test::TempDir dir;
    const std::string record = dir / "folder.txt";
    // The child makes the folder and exits normally; its exit handlers must remove it.
    EXPECT_EXIT(
        {
            const fs::path base = MakeShaderScratchPaths();
            core::WriteFileAtomic(record, base.parent_path().string());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::optional<std::string> folder = core::ReadWholeFile(record);
    ASSERT_TRUE(folder.has_value());
    // An empty name would let the exists check below pass without testing anything.
    ASSERT_FALSE(folder->empty());
    EXPECT_FALSE(fs::exists(*folder)) << *folder;
}
