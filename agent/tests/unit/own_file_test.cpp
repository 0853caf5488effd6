// The agent's own files: made afresh where something else stood, never through a link, and read
// to their end.
#include "own_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class OwnFile : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vesk_own_file." + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "victim") << "untouched";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir;
};

TEST_F(OwnFile, WhateverStoodAtTheNameIsReplacedNeverFollowed) {
    const fs::path path = dir / "own";
    fs::create_symlink(dir / "victim", path);
    const unique_fd fd = create_own_file(path, O_RDWR);
    ASSERT_TRUE(fd) << std::strerror(errno);
    ASSERT_EQ(::write(fd.get(), "ours", 4), 4);
    EXPECT_EQ(read(dir / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(path));
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string text;
    ASSERT_TRUE(read_from_start(fd.get(), text));
    EXPECT_EQ(text, "ours");
    text.clear();
    ASSERT_TRUE(read_from_start(fd.get(), text, 2));
    EXPECT_EQ(text, "ou");
}

TEST_F(OwnFile, WithoutReplaceAnExistingEntryIsKept) {
    const unique_fd fd = create_own_file(dir / "victim", O_WRONLY, false);
    EXPECT_FALSE(fd);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read(dir / "victim"), "untouched");
}

TEST(ReadToEnd, APipeIsReadUntilItsWriterCloses) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    unique_fd read_end(fds[0]);
    {
        const unique_fd write_end(fds[1]);
        ASSERT_EQ(::write(write_end.get(), "abc", 3), 3);
    }
    std::string text = "x";
    EXPECT_TRUE(read_to_end(read_end.get(), text));
    EXPECT_EQ(text, "xabc");
    const unique_fd closed(read_end.release());
    EXPECT_FALSE(read_end);
    std::string none;
    EXPECT_FALSE(read_to_end(-1, none));
}

} // namespace
