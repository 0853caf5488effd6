// The configuration store: key lines to parsed values, and the reload rules.
#include "../config_sandbox.h"
#include "global_cfg.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ip_text(in_addr_t a) {
    in_addr addr{};
    addr.s_addr = a;
    return inet_ntoa(addr);
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        out += "<" + s + ">";
    }
    return out;
}

std::string ports(const cfg_int_list& l) {
    std::string out;
    for (const auto& r : l.m_intList) {
        out += "[" + std::to_string(r.port_start) + "," + std::to_string(r.port_end) + "]";
    }
    return out;
}

std::string ip_items(const cfg_st& c) {
    std::string out;
    for (const auto& i : c.ip_whitelist.m_ipList) {
        out += "{" + i.protocol + " " + ip_text(i.ipa) + "-" + ip_text(i.ipb) + " " +
               std::to_string(i.porta) + "-" + std::to_string(i.portb) + "}";
    }
    return out;
}

std::string devices(const cfg_st& c) {
    std::string out;
    for (size_t i = 0; i < c.mser_ip.s_ip.size(); ++i) {
        out += "{" + c.mser_ip.device_num[i] + ": " + ip_text(c.mser_ip.s_ip[i].ipA) + " " +
               ip_text(c.mser_ip.s_ip[i].ipB) + "}";
    }
    return out;
}

std::string networks(const cfg_st& c) {
    std::string out;
    for (const auto& s : c.network_whitelist.m_segList) {
        out += "{" + ip_text(s.net_segment) + "/" + std::to_string(s.net_mask) + "}";
    }
    return out;
}

using field = std::function<std::string(const cfg_st&)>;

const field sign_sm2 = [](const cfg_st& c) { return c.sign_sm2; };
const field time_check = [](const cfg_st& c) { return c.time_check; };
const field cd_interval = [](const cfg_st& c) { return std::to_string(c.cd_interval); };
const field udp_port = [](const cfg_st& c) { return std::to_string(c.uport); };
const field oob = [](const cfg_st& c) { return std::to_string(c.oob_timeout_times); };
const field port = [](const cfg_st& c) { return std::to_string(c.device_port()); };
const field port_white = [](const cfg_st& c) { return ports(c.port_whitelist); };
const field port_black = [](const cfg_st& c) { return ports(c.port_blacklist); };
const field serverip = [](const cfg_st& c) { return ip_text(c.serverip); };
const field monpath = [](const cfg_st& c) { return join(c.monpath.m_strList); };
const field pthread_off = [](const cfg_st& c) { return join(c.pthread_switch.cfg_switch); };

struct parse_case {
    const char* name;
    std::vector<std::string> lines;
    field got;
    std::string want;
};

const parse_case parse_cases[] = {
    {"first line wins", {"SIGN_SM2=no", "SIGN_SM2=yes"}, sign_sm2, "no"},
    {"separator not looked at", {"SIGN_SM2:no"}, sign_sm2, "no"},
    {"blank before separator stays in value", {"SIGN_SM2 =no"}, sign_sm2, "=no"},
    {"lower-case key sets nothing", {"sign_sm2=no"}, sign_sm2, ""},
    {"leading blank sets nothing", {" SIGN_SM2=no"}, sign_sm2, ""},
    {"key alone", {"SIGN_SM2"}, sign_sm2, ""},
    {"key and separator", {"SIGN_SM2="}, sign_sm2, ""},
    {"non-key line is ignored", {"[SERVER]", "SIGN_SM2=no"}, sign_sm2, "no"},
    {"carriage return kept", {"TIME_CHECK=no\r"}, time_check, "no\r"},
    {"interval zero", {"CD_INTERVAL=0"}, cd_interval, "60"},
    {"interval negative", {"CD_INTERVAL=-5"}, cd_interval, "60"},
    {"interval not a number", {"CD_INTERVAL=abc"}, cd_interval, "60"},
    {"interval with unit", {"CD_INTERVAL=30s"}, cd_interval, "30"},
    {"interval absent", {}, cd_interval, "60"},
    {"UDP_PORT absent", {}, udp_port, "9999"},
    {"UDP_PORT empty", {"UDP_PORT="}, udp_port, "65535"},
    {"UDP_PORT set", {"UDP_PORT=9998"}, udp_port, "9998"},
    {"OOB_TIMEOUT_TIMES absent", {}, oob, "20"},
    {"OOB_TIMEOUT_TIMES not a number", {"OOB_TIMEOUT_TIMES=abc"}, oob, "0"},
    {"OOB_TIMEOUT_TIMES leading number", {"OOB_TIMEOUT_TIMES=7x"}, oob, "7"},
    {"OOB_TIMEOUT_TIMES negative", {"OOB_TIMEOUT_TIMES=-3"}, oob, "0"},
    {"port above 32767", {"SERPORT_TCP=40000"}, port, "40000"},
    {"port not a number", {"SERPORT_TCP=x"}, port, "65535"},
    {"port absent", {}, port, "0"},
    {"port list forms",
     {"PORT_WHITELIST=22,sshd;1024,x;1024-65535;80"},
     port_white,
     "[22,22][1024,1024][1024,65535][80,80]"},
    // What a set command lets through: a service name with '-' in it, a range before the comma.
    {"port list service names with dashes",
     {"PORT_WHITELIST=9999,vesk-fenwatch;22,a-b-c;1024-2048,x"},
     port_white,
     "[9999,9999][22,22][1024,2048]"},
    {"port list malformed pieces", {"PORT_WHITELIST=22,;1-2-3;a,b,c"}, port_white, ""},
    {"port list empty piece", {"PORT_BLACKLIST=;"}, port_black, "[-1,-1]"},
    {"port list trailing dash", {"PORT_BLACKLIST=80-"}, port_black, ""},
    {"address", {"SERVERIP=10.1.2.3"}, serverip, "10.1.2.3"},
    {"bad address", {"SERVERIP=10.1.2"}, serverip, "10.1.0.2"},
    {"invalid address", {"SERVERIP=x"}, serverip, "255.255.255.255"},
    {"address-port list",
     {"IP_WHITELIST=tcp,192.168.1.1,655;tcp,192.168.1.1-192.168.2.2,0-3000"},
     ip_items,
     "{tcp 192.168.1.1-192.168.1.1 655-655}{tcp 192.168.1.1-192.168.2.2 0-3000}"},
    {"address-port piece of two parts skipped",
     {"IP_WHITELIST=tcp,1.2.3.4;tcp,5.6.7.8,80"},
     ip_items,
     "{tcp 5.6.7.8-5.6.7.8 80-80}"},
    {"empty address part ends the list", {"IP_WHITELIST=tcp,,80;tcp,5.6.7.8,80"}, ip_items, ""},
    {"three addresses end the list",
     {"IP_WHITELIST=tcp,5.6.7.8,80;udp,1.1.1.1-2.2.2.2-3.3.3.3,0;tcp,9.9.9.9,1"},
     ip_items,
     "{tcp 5.6.7.8-5.6.7.8 80-80}"},
    {"network list", {"NETWORK_WHITELIST=10.0.0.0/8;bad"}, networks, "{10.0.0.0/8}"},
    {"device list",
     {"SERADDR_TCP=10.0.0.1;10.0.1.1/10.0.0.2/"},
     devices,
     "{10.0.0.1;10.0.1.1: 10.0.0.1 10.0.1.1}{10.0.0.2: 10.0.0.2 0.0.0.0}"},
    {"device text without address keeps its slot",
     {"SERADDR_TCP=10.0.0.1//1.1.1.1;2.2.2.2;3.3.3.3"},
     devices,
     "{10.0.0.1: 10.0.0.1 0.0.0.0}{: 0.0.0.0 0.0.0.0}{1.1.1.1;2.2.2.2;3.3.3.3: 0.0.0.0 0.0.0.0}"},
    {"text list keeps empty pieces",
     {"MONPATH=/etc/;;/var/log/;"},
     monpath,
     "</etc/><></var/log/>"},
    {"worker names", {"PTHREAD_OFF=SEND_MSG;m_usb"}, pthread_off, "<SEND_MSG><m_usb>"},
};

void PrintTo(const parse_case& c, std::ostream* os) {
    *os << c.name;
}

class ParseTable : public testing::TestWithParam<parse_case> {};

TEST_P(ParseTable, LinesToValue) {
    global_cfg store;
    store.apply_lines(GetParam().lines, false);
    EXPECT_EQ(GetParam().got(store.get_cfg()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Config, ParseTable, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case>& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return n;
                         });

TEST(ConfigKeys, FixedOrderAndNoKeyBeginsAnother) {
    ASSERT_EQ(szconf_tag.size(), 48u);
    EXPECT_STREQ(szconf_tag[KEY_SIGN_SM2], "SIGN_SM2");
    EXPECT_STREQ(szconf_tag[KEY_PTHREAD_OFF], "PTHREAD_OFF");
    EXPECT_STREQ(szconf_tag[KEY_OOB_TIMEOUT_TIMES], "OOB_TIMEOUT_TIMES");
    for (const char* a : szconf_tag) {
        for (const char* b : szconf_tag) {
            if (a != b) {
                EXPECT_NE(std::string(b).rfind(a, 0), 0u) << a << " begins " << b;
            }
        }
    }
}

struct reload_case {
    const char* name;
    std::vector<std::string> first, second;
    field got;
    std::string want;
};

const reload_case reload_cases[] = {
    {"switch whose line went keeps its value", {"SIGN_SM2=no"}, {"TIME_CHECK=no"}, sign_sm2, "no"},
    {"list without a line ends empty", {"MONPATH=/tmp/"}, {"SIGN_SM2=no"}, monpath, ""},
    {"list with a line is replaced, not appended",
     {"PORT_WHITELIST=22"},
     {"PORT_WHITELIST=80"},
     port_white,
     "[80,80]"},
    {"device list changes only through its line",
     {"SERADDR_TCP=10.0.0.1"},
     {"SIGN_SM2=no"},
     devices,
     "{10.0.0.1: 10.0.0.1 0.0.0.0}"},
    {"device list replaced by its line",
     {"SERADDR_TCP=10.0.0.1"},
     {"SERADDR_TCP=10.0.0.2"},
     devices,
     "{10.0.0.2: 10.0.0.2 0.0.0.0}"},
    {"worker list changes only through its line",
     {"PTHREAD_OFF=M_USB"},
     {"SIGN_SM2=no"},
     pthread_off,
     "<M_USB>"},
    {"removed interval does not bring back the default",
     {"CD_INTERVAL=30"},
     {"SIGN_SM2=no"},
     cd_interval,
     "30"},
    {"failed reload keeps the lists", {"MONPATH=/tmp/"}, {}, monpath, "</tmp/>"},
    {"copy without a key line keeps the lists",
     {"PORT_WHITELIST=22"},
     {"[SERVER]", "", "garbage"},
     port_white,
     "[22,22]"},
};

void PrintTo(const reload_case& c, std::ostream* os) {
    *os << c.name;
}

class ReloadTable : public testing::TestWithParam<reload_case> {};

TEST_P(ReloadTable, SecondLoadAfterClear) {
    global_cfg store;
    store.apply_lines(GetParam().first, false);
    store.apply_lines(GetParam().second, true);
    EXPECT_EQ(GetParam().got(store.get_cfg()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Config, ReloadTable, testing::ValuesIn(reload_cases),
                         [](const testing::TestParamInfo<reload_case>& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return n;
                         });

TEST(ConfigReload, EveryLoadRaisesFlagAndItWrapsAfter256) {
    global_cfg store;
    const uint8_t start = store.load_flag();
    store.apply_lines({}, true); // a failed load counts too
    EXPECT_EQ(store.load_flag(), static_cast<uint8_t>(start + 1));
    for (int i = 1; i < 256; ++i) {
        store.apply_lines({"SIGN_SM2=no"}, i % 2 == 0);
    }
    EXPECT_EQ(store.load_flag(), start);
}

TEST(ConfigReload, ClearEmptiesTheSixListsOnly) {
    global_cfg store;
    store.apply_lines({"IP_WHITELIST=tcp,1.1.1.1,0", "PORT_WHITELIST=1",
                       "NETWORK_WHITELIST=1.0.0.0/8", "PORT_BLACKLIST=2", "MONPATH=/a",
                       "DANGEROUS_COM=rm", "PROCESS=sshd", "SERADDR_TCP=1.1.1.1"},
                      false);
    store.clear_config();
    const cfg_st c = store.get_cfg();
    EXPECT_TRUE(c.ip_whitelist.m_ipList.empty() && c.port_whitelist.m_intList.empty() &&
                c.network_whitelist.m_segList.empty() && c.port_blacklist.m_intList.empty() &&
                c.monpath.m_strList.empty() && c.dangerous_com.m_strList.empty());
    EXPECT_EQ(join(c.process_list.proc_list), "<sshd>");
    EXPECT_EQ(c.mser_ip.device_num.size(), 1u);
}

// Readers copy the whitelist while reloads alternate between two files and failed decryptions;
// no copy may ever be empty.
TEST(ConfigReload, ReaderNeverSeesEmptyWhitelist) {
    global_cfg store;
    const std::vector<std::string> a = {"IP_WHITELIST=tcp,10.0.0.1,0", "SIGN_SM2=no"};
    const std::vector<std::string> b = {"IP_WHITELIST=tcp,10.0.0.2,0;udp,10.0.0.3,53"};
    store.apply_lines(a, false);
    std::atomic<bool> done{false};
    std::atomic<int> empty_seen{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const size_t n =
                    store.read([](const cfg_st& c) { return c.ip_whitelist.m_ipList.size(); });
                empty_seen += n == 0;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        const std::vector<std::string> none;
        store.apply_lines(i % 3 == 2 ? none : (i % 2 ? b : a), true);
        std::this_thread::yield();
    }
    done = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(empty_seen.load(), 0) << "of " << reads.load() << " reads";
}

using DemoConfiguration = log_capture;

// The configuration the demo stores: every key once, the device the simulator listens as, and
// nothing a newcomer would take for a fault (no ERROR line while it loads).
TEST_F(DemoConfiguration, SetsEveryKeyAndLoadsWithoutAnErrorLine) {
    const std::string text = config_sandbox::read_file(config_sandbox::source_dir() +
                                                       "/packaging/demo/vesk_config.plain");
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(cfg_key_lines(lines).size(), 48u);
    global_cfg store;
    store.apply_lines(lines, false);
    const cfg_st c = store.get_cfg();
    EXPECT_EQ(devices(c), "{127.0.0.2: 127.0.0.2 0.0.0.0}");
    EXPECT_EQ(c.device_port(), 10000);
    EXPECT_EQ(c.sign_sm2, "yes");
    EXPECT_TRUE(c.pthread_switch.cfg_switch.empty());
    ASSERT_EQ(c.port_whitelist.m_intList.size(), 2u);
    EXPECT_EQ(c.port_whitelist.m_intList[1].port_start, 9999);
    EXPECT_EQ(c.port_whitelist.m_intList[1].port_end, 9999);
    const std::string log = take_log();
    EXPECT_EQ(log.find(" ERROR ["), std::string::npos) << log;
}

TEST(ConfigStore, PthreadOffIsACopy) {
    global_cfg store;
    store.apply_lines({"PTHREAD_OFF=SEND_MSG;M_USB"}, false);
    EXPECT_EQ(store.pthread_off(), (std::vector<std::string>{"SEND_MSG", "M_USB"}));
}

} // namespace
