// vesk-cfgcrypt: the cipher behind de.sh and en.sh.
//
//   vesk-cfgcrypt genkey KEYFILE
//   vesk-cfgcrypt encrypt [--key KEYFILE] PLAIN STORED
//   vesk-cfgcrypt decrypt [--key KEYFILE] STORED PLAIN
//
// The stored file is MAGIC | nonce (12) | AES-256-GCM ciphertext | tag (16), the magic being the
// additional authenticated data, so a flipped, cut or foreign file fails the tag check. The key
// is 32 random bytes, kept as 64 hex digits in a file only its owner may read.
//
// Exit status: 0 done, 1 refused or failed (a message on standard error), 2 wrong usage.
#include "own_file.h"
#include "vesk_paths.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char magic[8] = {'V', 'E', 'S', 'K', 'C', 'F', 'G', '\1'};
constexpr size_t key_len = 32;
constexpr size_t nonce_len = 12;
constexpr size_t tag_len = 16;
constexpr size_t header_len = sizeof magic + nonce_len;
// A configuration is a few kilobytes; anything far larger is not one.
constexpr size_t max_plain = 4 * 1024 * 1024;

using bytes = std::vector<unsigned char>;

// Wipes the key material when it goes out of scope.
struct secret_key {
    std::array<unsigned char, key_len> k{};
    ~secret_key() { OPENSSL_cleanse(k.data(), k.size()); }
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "vesk-cfgcrypt: %s\n", what.c_str());
    std::exit(1);
}

std::string err_text(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads a whole regular file of at most `limit` bytes; false with errno set otherwise.
bool read_file(const std::string& path, size_t limit, bytes& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && static_cast<unsigned long long>(st.st_size) > limit) {
        errno = EFBIG;
        ok = false;
    }
    out.clear();
    unsigned char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || out.size() + static_cast<size_t>(n) > limit) {
            errno = n < 0 ? errno : EFBIG;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            out.insert(out.end(), buf, buf + n);
        }
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The key file must be a regular file of ours that nobody else can read: a key readable by
// others protects nothing, and one planted by another user would let him read every copy.
void check_key_file(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        fail(err_text("cannot stat key", path));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        fail("key " + path + " must be a regular file of its user with mode 0600");
    }
}

void load_key(const std::string& path, secret_key& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail(err_text("cannot open key", path));
    }
    check_key_file(fd, path);
    char text[2 * key_len + 2] = {};
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    const bool shaped = n == 2 * key_len || (n == 2 * key_len + 1 && text[2 * key_len] == '\n');
    for (size_t i = 0; shaped && i < key_len; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            break;
        }
        key.k[i] = static_cast<unsigned char>(hi << 4 | lo);
        if (i + 1 == key_len) {
            OPENSSL_cleanse(text, sizeof text);
            return;
        }
    }
    OPENSSL_cleanse(text, sizeof text);
    fail("key " + path + " is not 64 hex digits");
}

// A library context of our own: fetching from the default one first copies OpenSSL's whole legacy
// name table, which costs more than the rest of a run.
OSSL_LIB_CTX* lib_ctx() {
    static OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    return ctx;
}

const EVP_CIPHER* aes_256_gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib_ctx(), "AES-256-GCM", nullptr);
    if (!cipher) {
        fail("AES-256-GCM is not available");
    }
    return cipher;
}

// Owns a cipher context.
struct cipher_ctx {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ~cipher_ctx() { EVP_CIPHER_CTX_free(c); }
};

bytes seal(const secret_key& key, const bytes& plain) {
    bytes out(header_len + plain.size() + tag_len);
    std::memcpy(out.data(), magic, sizeof magic);
    unsigned char* nonce = out.data() + sizeof magic;
    if (RAND_bytes_ex(lib_ctx(), nonce, nonce_len, 0) != 1) {
        fail("no random nonce");
    }
    cipher_ctx ctx;
    int len = 0, fin = 0;
    const bool ok =
        ctx.c && EVP_EncryptInit_ex(ctx.c, aes_256_gcm(), nullptr, key.k.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.c, nullptr, &len, reinterpret_cast<const unsigned char*>(magic),
                          sizeof magic) == 1 &&
        EVP_EncryptUpdate(ctx.c, out.data() + header_len, &len, plain.data(),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.c, out.data() + header_len + len, &fin) == 1 &&
        static_cast<size_t>(len + fin) == plain.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, tag_len,
                            out.data() + header_len + plain.size()) == 1;
    if (!ok) {
        fail("encryption failed");
    }
    return out;
}

// Decrypts and authenticates; false for a file that is not exactly what seal() made with this key.
bool open_sealed(const secret_key& key, const bytes& stored, bytes& plain) {
    if (stored.size() < header_len + tag_len || std::memcmp(stored.data(), magic, sizeof magic)) {
        return false;
    }
    const size_t n = stored.size() - header_len - tag_len;
    plain.assign(n, 0);
    cipher_ctx ctx;
    int len = 0, fin = 0;
    unsigned char tag[tag_len];
    std::memcpy(tag, stored.data() + header_len + n, tag_len);
    unsigned char scratch[16];
    const bool ok =
        ctx.c &&
        EVP_DecryptInit_ex(ctx.c, aes_256_gcm(), nullptr, key.k.data(),
                           stored.data() + sizeof magic) == 1 &&
        EVP_DecryptUpdate(ctx.c, nullptr, &len, reinterpret_cast<const unsigned char*>(magic),
                          sizeof magic) == 1 &&
        EVP_DecryptUpdate(ctx.c, plain.data(), &len, stored.data() + header_len,
                          static_cast<int>(n)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, tag_len, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.c, scratch, &fin) == 1 && static_cast<size_t>(len) == n;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
    }
    return ok;
}

// Removes a plain copy that must not stay behind: nothing, not even an empty file, is left.
void drop_plain(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "vesk-cfgcrypt: %s\n", err_text("cannot remove", path).c_str());
    }
}

// The plain copy is written into the file the caller made for it (the agent creates it
// exclusively and keeps it open), so the entry is reused when it is a regular file of ours with
// no other link; anything else at that name (a link, a file of another user) is replaced by a
// fresh file that only we can read.
int open_plain_target(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_nlink == 1 && ::fchmod(fd, 0600) == 0) {
            return fd;
        }
        ::close(fd);
    }
    return create_own_file(path).release();
}

int cmd_decrypt(const std::string& key_path, const std::string& stored_path,
                const std::string& plain_path) {
    secret_key key;
    load_key(key_path, key);
    bytes stored, plain;
    if (!read_file(stored_path, max_plain + header_len + tag_len, stored)) {
        drop_plain(plain_path);
        fail(err_text("cannot read", stored_path));
    }
    if (!open_sealed(key, stored, plain)) {
        drop_plain(plain_path);
        fail(stored_path + " is damaged or was not made with this key");
    }
    const int fd = open_plain_target(plain_path);
    bool ok = fd >= 0 && ::ftruncate(fd, 0) == 0 && write_all(fd, plain.data(), plain.size());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok) {
        const std::string why = err_text("cannot write", plain_path);
        if (fd >= 0) {
            // The caller may hold the file open: emptying it keeps a part from being read there.
            while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
            }
            ::close(fd);
        }
        drop_plain(plain_path);
        fail(why);
    }
    ::close(fd);
    return 0;
}

void sync_parent_dir(const std::string& path) {
    std::string copy = path;
    const int dfd = ::open(::dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Writes beside the stored file and renames over it: a crash leaves the old file or the new
// one, never a part of either.
int cmd_encrypt(const std::string& key_path, const std::string& plain_path,
                const std::string& stored_path) {
    secret_key key;
    load_key(key_path, key);
    bytes plain;
    if (!read_file(plain_path, max_plain, plain)) {
        fail(err_text("cannot read", plain_path));
    }
    // A failed decryption upstream yields an empty copy; storing it would erase the configuration.
    if (plain.empty()) {
        fail(plain_path + " is empty; the stored configuration is kept");
    }
    const bytes sealed = seal(key, plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    std::string tmp = stored_path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(err_text("cannot create", tmp));
    }
    const bool ok =
        write_all(fd, sealed.data(), sealed.size()) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const std::string why = err_text("cannot write", tmp);
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), stored_path.c_str()) != 0) {
        const std::string rename_why = ok ? err_text("cannot rename onto", stored_path) : why;
        ::unlink(tmp.c_str());
        fail(rename_why);
    }
    sync_parent_dir(stored_path);
    return 0;
}

// Creates the parent directory (0700) when missing, then the key exclusively: an existing key is
// never replaced, since that would make the stored configuration unreadable.
int cmd_genkey(const std::string& path) {
    std::string copy = path;
    const char* dir = ::dirname(copy.data());
    if (::mkdir(dir, 0700) != 0 && errno != EEXIST) {
        fail(err_text("cannot create directory", dir));
    }
    const int fd = create_own_file(path, O_WRONLY, false).release();
    if (fd < 0) {
        fail(err_text("cannot create key", path));
    }
    secret_key key;
    if (RAND_bytes_ex(lib_ctx(), key.k.data(), key_len, 0) != 1) {
        ::close(fd);
        ::unlink(path.c_str());
        fail("no random key");
    }
    static const char digits[] = "0123456789abcdef";
    unsigned char text[2 * key_len + 1];
    for (size_t i = 0; i < key_len; ++i) {
        text[2 * i] = static_cast<unsigned char>(digits[key.k[i] >> 4]);
        text[2 * i + 1] = static_cast<unsigned char>(digits[key.k[i] & 15]);
    }
    text[2 * key_len] = '\n';
    const bool ok = write_all(fd, text, sizeof text) && ::fsync(fd) == 0;
    OPENSSL_cleanse(text, sizeof text);
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        fail(err_text("cannot write key", path));
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: vesk-cfgcrypt genkey KEYFILE\n"
                         "       vesk-cfgcrypt encrypt [--key KEYFILE] PLAIN STORED\n"
                         "       vesk-cfgcrypt decrypt [--key KEYFILE] STORED PLAIN\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // de.sh runs once for every event line: no configuration file to parse, no clean-up at exit.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "genkey") {
        return cmd_genkey(args[1]);
    }
    if (args.empty() || (args[0] != "encrypt" && args[0] != "decrypt")) {
        return usage();
    }
    std::string key_path = vesk_paths::config_key;
    size_t first = 1;
    if (args.size() > 2 && args[1] == "--key") {
        key_path = args[2];
        first = 3;
    }
    if (args.size() != first + 2) {
        return usage();
    }
    if (args[0] == "encrypt") {
        return cmd_encrypt(key_path, args[first], args[first + 1]);
    }
    return cmd_decrypt(key_path, args[first], args[first + 1]);
}
