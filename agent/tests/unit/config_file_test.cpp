// The configuration file through the real scripts and cipher, inside a private mount namespace:
// single-key reads and edits, loads and reloads, and the stored file's protection.
#include "../config_sandbox.h"
#include "config_file.h"
#include "global_cfg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace config_sandbox;

const std::string plain = vesk_paths::plain_config;
const std::string stored = vesk_paths::stored_config;

class ConfigFile : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = enter_once();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_FALSE(exists(plain)) << plain << " left behind";
        }
    }
    static void store(const std::string& text) { ASSERT_EQ(store_config(text), 0); }
    // Flips one bit of the stored file.
    static void flip(size_t at) {
        std::string s = read_file(stored);
        ASSERT_LT(at, s.size());
        s[at] = static_cast<char>(s[at] ^ 1);
        write_file(stored, s);
    }
};

struct get_case {
    const char* text;
    const char* key;
    const char* want;
};

TEST_F(ConfigFile, GetDstLine) {
    const get_case cases[] = {
        {"SERVERIP=10.1.1.1\nSERVERIP=10.1.1.2\n", "SERVERIP=", "10.1.1.1"},
        {"SERVERIP=10.1.1.1\nSERVERIP=10.1.1.2\n", "SERVERIP", "=10.1.1.1"},
        {"[SERVER]\nMONPATH=/tmp/\n", "SERVERIP=", ""},
        {"[SERVER]\nSERVERIP=", "SERVERIP=", ""},
        {"[SERVER]\nSERVERIP=10.2.2.2", "SERVERIP=", "10.2.2.2"},
        {"[SERVER]\nSERVERIP=10.2.2.2\r\n", "SERVERIP=", "10.2.2.2\r"},
    };
    for (const auto& c : cases) {
        store(c.text);
        EXPECT_EQ(get_dst_line(plain, c.key), c.want) << c.text;
        EXPECT_FALSE(exists(plain));
    }
}

struct set_case {
    const char* name;
    std::string text, key, value, want;
    line_set result;
};

TEST_F(ConfigFile, SetDstLine) {
    const set_case cases[] = {
        {"one line rewritten, others kept in order",
         "[SERVER]\nSERVERIP=1.1.1.1\nMONPATH=/tmp/\n\nCD_INTERVAL=60",
         "MONPATH=", "/etc/;/var/log/",
         "[SERVER]\nSERVERIP=1.1.1.1\nMONPATH=/etc/;/var/log/\n\nCD_INTERVAL=60\n",
         line_set::stored},
        {"every line of the key", "MONPATH=/a\nX=1\nMONPATH=/b\n", "MONPATH=", "/c",
         "MONPATH=/c\nX=1\nMONPATH=/c\n", line_set::stored},
        {"key without a line is not added", "[SERVER]\nX=1\n", "MONPATH=", "/c", "[SERVER]\nX=1\n",
         line_set::no_line},
        {"zero byte kept without SET_0_END_OF_STR", "[SERVER]\nMONPATH=/a\n", "MONPATH=",
         std::string("/b\0c", 4), std::string("[SERVER]\nMONPATH=/b\0c\n", 22), line_set::stored},
    };
    for (const auto& c : cases) {
        store(c.text);
        global_cfg::Instance()->reload_config();
        EXPECT_EQ(set_dst_line(plain, c.key, c.value), c.result) << c.name;
        EXPECT_FALSE(exists(plain)) << c.name;
        EXPECT_EQ(stored_text(), c.want) << c.name;
    }
}

TEST_F(ConfigFile, SetDstLineCutsAtZeroWhenAsked) {
    store("[SERVER]\nSET_0_END_OF_STR=yes\nMONPATH=/a\n");
    global_cfg::Instance()->reload_config();
    set_dst_line(plain, "MONPATH=", std::string("/b\0c", 4));
    EXPECT_EQ(stored_text(), "[SERVER]\nSET_0_END_OF_STR=yes\nMONPATH=/b\n");
}

// A decryption that fails must neither store anything nor leave a plain copy.
TEST_F(ConfigFile, FailingDecryptionLeavesStoredFileAlone) {
    store("[SERVER]\nMONPATH=/a\n");
    EXPECT_EQ(get_dst_line(plain, "MONPATH="), "/a");
    flip(30);
    const std::string before = read_file(stored);
    EXPECT_EQ(set_dst_line(plain, "MONPATH=", "/b"), line_set::not_stored);
    EXPECT_EQ(read_file(stored), before);
    ::unlink(stored.c_str());
    EXPECT_EQ(set_dst_line(plain, "MONPATH=", "/b"), line_set::not_stored);
    EXPECT_FALSE(exists(stored));
}

// de.sh replaced by a wrapper that counts its runs, for as long as the object lives.
class counted_de_sh {
public:
    counted_de_sh() {
        ok_ = ::rename(vesk_paths::decrypt_script, real_.c_str()) == 0;
        write_file(vesk_paths::decrypt_script,
                   "#!/bin/sh\necho >>/run/de_sh_runs\nexec " + real_ + " \"$@\"\n");
        ::chmod(vesk_paths::decrypt_script, 0755);
        ::unlink("/run/de_sh_runs");
    }
    ~counted_de_sh() {
        if (ok_) {
            ::rename(real_.c_str(), vesk_paths::decrypt_script);
        }
    }
    counted_de_sh(const counted_de_sh&) = delete;
    counted_de_sh& operator=(const counted_de_sh&) = delete;
    bool ok() const { return ok_; }
    size_t runs() const { return read_file("/run/de_sh_runs").size(); }

private:
    std::string real_ = std::string(vesk_paths::decrypt_script) + ".real";
    bool ok_ = false;
};

// Past the moment within which a changed file is always read again, so that only the file's own
// state tells a change.
void let_settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

struct change_case {
    const char* name;
    std::function<void()> change;
};

// The address is decrypted once and kept while the stored file stays as it is: a set command, a
// rewrite by en.sh (the desktop tool's save) and an edit by hand in place are each seen by the
// very next read, and a failed decryption keeps the last good value.
TEST_F(ConfigFile, CachedAddressFollowsEveryChangeOfTheStoredFile) {
    const counted_de_sh de_sh;
    ASSERT_TRUE(de_sh.ok());
    store("[SERVER]\nSERVERIP=10.0.0.3\n");
    const std::string hand_edited = read_file(stored);
    const change_case cases[] = {
        {"set command", [] { set_dst_line(plain, "SERVERIP=", "10.0.0.3"); }},
        {"rewrite by en.sh", [] { store("[SERVER]\nSERVERIP=10.0.0.3\n"); }},
        {"edit by hand in place", [&] { write_file(stored, hand_edited); }},
    };
    for (const auto& c : cases) {
        store("[SERVER]\nSERVERIP=10.0.0.1\n");
        EXPECT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.1") << c.name;
        let_settle();
        const size_t runs = de_sh.runs();
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.1") << c.name;
        }
        EXPECT_LE(de_sh.runs(), runs + 1) << c.name << ": de.sh ran for an unchanged file";
        c.change();
        EXPECT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.3") << c.name;
    }
    let_settle();
    flip(30);
    EXPECT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.3") << "a failed decryption";
    store("[SERVER]\nSERVERIP=10.0.0.4\n");
    EXPECT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.4") << "after the failure";
}

// A stored file that de.sh fails on is not decrypted again for every read while it stays as it
// is (a hung de.sh would make each event line wait for its bound); a set command still makes
// the very next read try again.
TEST_F(ConfigFile, FailedDecryptionIsNotRetriedForTheSameFile) {
    const counted_de_sh de_sh;
    ASSERT_TRUE(de_sh.ok());
    store("[SERVER]\nSERVERIP=10.0.0.5\n");
    EXPECT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.5");
    let_settle();
    flip(30);
    let_settle();
    const size_t runs = de_sh.runs();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.5") << "the last good value";
    }
    EXPECT_EQ(de_sh.runs(), runs + 1) << "de.sh ran again for the file it failed on";

    EXPECT_EQ(set_dst_line(plain, "SERVERIP=", "10.0.0.6"), line_set::not_stored);
    const size_t after_set = de_sh.runs();
    EXPECT_EQ(get_dst_line(plain, "SERVERIP="), "10.0.0.5");
    EXPECT_EQ(de_sh.runs(), after_set + 1) << "a set command did not make the next read retry";
}

// Whatever someone placed at the plain copy's name is removed, never followed or read.
TEST_F(ConfigFile, PlantedCopyIsNeitherFollowedNorTrusted) {
    store("[SERVER]\nSIGN_SM2=yes\n");
    write_file("/run/victim", "untouched");
    ASSERT_EQ(::symlink("/run/victim", plain.c_str()), 0);
    EXPECT_EQ(get_dst_line(plain, "SIGN_SM2="), "yes");
    EXPECT_EQ(read_file("/run/victim"), "untouched");

    write_file(plain, "SIGN_SM2=no\n");
    ASSERT_EQ(::chown(plain.c_str(), 65534, 65534), 0);
    global_cfg::Instance()->reload_config();
    EXPECT_EQ(global_cfg::Instance()->get_cfg().sign_sm2, "yes");
}

TEST_F(ConfigFile, ReloadTakesTheFileAndAFailedOneKeepsEverything) {
    store("[SERVER]\nIP_WHITELIST=tcp,10.0.0.1,0\nSIGN_SM2=no\nMONPATH=/a\n");
    global_cfg* cfg = global_cfg::Instance();
    cfg->reload_config();
    EXPECT_EQ(cfg->get_cfg().sign_sm2, "no");
    EXPECT_FALSE(exists(plain));

    flip(40);
    const uint8_t flag = cfg->load_flag();
    cfg->reload_config();
    const cfg_st c = cfg->get_cfg();
    EXPECT_EQ(c.ip_whitelist.m_ipList.size(), 1u);
    EXPECT_EQ(c.monpath.m_strList, std::vector<std::string>{"/a"});
    EXPECT_EQ(c.flag, static_cast<uint8_t>(flag + 1));
    EXPECT_FALSE(exists(plain));
}

// Reloads through the scripts while other threads copy the whitelist: never an empty copy.
TEST_F(ConfigFile, ReaderNeverSeesEmptyWhitelistDuringReloads) {
    store("[SERVER]\nIP_WHITELIST=tcp,10.0.0.1,0;tcp,10.0.0.2,22\n");
    global_cfg* cfg = global_cfg::Instance();
    cfg->reload_config();
    std::atomic<bool> done{false};
    std::atomic<int> empty_seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                empty_seen +=
                    cfg->read([](const cfg_st& c) { return c.ip_whitelist.m_ipList.empty(); });
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        cfg->reload_config();
    }
    done = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(empty_seen.load(), 0);
}

TEST_F(ConfigFile, RoundTripKeepsEveryByte) {
    const std::string texts[] = {
        "[SERVER]\r\nSIGN_SM2=no\r\n",
        "MONPATH=/home/\xc3\xa9t\xc3\xa9/;/\xe4\xb8\xad\xe6\x96\x87/\n",
        "DANGEROUS_COM=\xb2\xe2\xca\xd4;\xd6\xd0\n",
        "no final line end",
        std::string(100000, 'x') + "\n",
    };
    for (const auto& t : texts) {
        store(t);
        int status = -1;
        EXPECT_EQ(stored_text(&status), t);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(ConfigFile, DecryptedCopyIsOwnerOnly) {
    store("[SERVER]\n");
    ::unlink("/run/copy");
    ASSERT_EQ(vesk_run({vesk_paths::decrypt_script, "/run/copy"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat("/run/copy", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Any damage to the stored file is refused: de.sh fails and no plain copy remains, not even the
// one made for it beforehand.
TEST_F(ConfigFile, DamagedStoredFileIsRefused) {
    store("[SERVER]\nSIGN_SM2=yes\n");
    const std::string good = read_file(stored);
    const size_t flips[] = {0, 9, 20, good.size() / 2, good.size() - 1};
    const size_t cuts[] = {0, 20, good.size() - 1};
    std::vector<std::string> damaged;
    for (size_t at : flips) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x40);
        damaged.push_back(s);
    }
    for (size_t n : cuts) {
        damaged.push_back(good.substr(0, n));
    }
    damaged.push_back(good + "x");
    for (const auto& d : damaged) {
        write_file(stored, d);
        int status = 0;
        EXPECT_EQ(stored_text(&status), "");
        EXPECT_NE(status, 0);
        EXPECT_FALSE(exists("/run/.config_sandbox/check"));
        EXPECT_EQ(read_file(stored), d);
    }
}

TEST_F(ConfigFile, EncryptRefusesAnEmptyCopy) {
    store("[SERVER]\nMONPATH=/a\n");
    const std::string before = read_file(stored);
    EXPECT_NE(store_config(""), 0);
    EXPECT_EQ(read_file(stored), before);
}

// de.sh and en.sh run with "2>/dev/null": what they say on failure stays out of the agent's own
// standard error.
TEST_F(ConfigFile, TheScriptsErrorOutputIsDiscarded) {
    store("[SERVER]\nMONPATH=/a\n");
    const std::string saved = std::string(vesk_paths::config_key) + ".saved";
    ASSERT_EQ(::rename(vesk_paths::config_key, saved.c_str()), 0);
    const int err_file = ::open("/run/stderr_seen", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_file, 0);
    const int own_err = ::dup(STDERR_FILENO);
    ASSERT_GE(own_err, 0);
    ::dup2(err_file, STDERR_FILENO);
    const std::string value = get_dst_line(plain, "MONPATH=");
    const line_set result = set_dst_line(plain, "MONPATH=", "/b");
    ::dup2(own_err, STDERR_FILENO);
    ::close(own_err);
    ::close(err_file);
    ASSERT_EQ(::rename(saved.c_str(), vesk_paths::config_key), 0);
    EXPECT_EQ(value, "");
    EXPECT_EQ(result, line_set::not_stored);
    EXPECT_EQ(read_file("/run/stderr_seen"), "");
}

TEST_F(ConfigFile, MissingKeyIsRefused) {
    store("[SERVER]\n");
    const std::string saved = std::string(vesk_paths::config_key) + ".saved";
    ASSERT_EQ(::rename(vesk_paths::config_key, saved.c_str()), 0);
    int status = 0;
    EXPECT_EQ(stored_text(&status), "");
    EXPECT_NE(status, 0);
    ASSERT_EQ(::rename(saved.c_str(), vesk_paths::config_key), 0);
}

} // namespace
