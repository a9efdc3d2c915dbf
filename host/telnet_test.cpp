// Telnet receiver and sender: negotiation answered once and never looped, commands
// stripped, Enter as one CR, IAC escaping, state carried across reads.
#include "host/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string S(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back((char)b);
    return s;
}

const int IAC = TELNET_IAC, WILL = TELNET_WILL, WONT = TELNET_WONT, DO = TELNET_DO, DONT = TELNET_DONT,
          SB = TELNET_SB, SE = TELNET_SE, NOP_ = TELNET_NOP;
const int BIN = TELNET_OPT_BINARY, ECHO_ = TELNET_OPT_ECHO, SGA = TELNET_OPT_SGA;

// Feeds bytes; returns what reaches the door.
std::string rx(Telnet* t, const std::string& in) {
    std::string out(in.size(), '\0');
    size_t n = telnet_rx(t, (const uint8_t*)in.data(), in.size(), (uint8_t*)out.data());
    out.resize(n);
    return out;
}

std::string take_replies(Telnet* t) {
    std::string r((const char*)t->reply, t->reply_len);
    t->reply_len = 0;
    return r;
}

std::string tx(const Telnet* t, const std::string& in) {
    std::string out(in.size() * 2, '\0');
    size_t taken;
    size_t n = telnet_tx(t, (const uint8_t*)in.data(), in.size(), (uint8_t*)out.data(), out.size(), &taken);
    EXPECT_EQ(taken, in.size());
    out.resize(n);
    return out;
}

TEST(Telnet, StartAsksForEchoSgaAndBinary) {
    Telnet t;
    telnet_start(&t);
    EXPECT_EQ(take_replies(&t), S({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BIN, IAC, DO, BIN}));
    EXPECT_FALSE(telnet_us(&t, ECHO_));  // asked, not yet agreed
}

// One conversation, step by step: what the caller sends, what the door gets, what we answer.
TEST(Telnet, NegotiationIsAnsweredOnceAndStripped) {
    struct Step {
        const char* what;
        std::string in, door, reply;
    } steps[] = {
        {"agreements to our asks need no answer",
         S({IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA, 'a', IAC, WILL, BIN, IAC, DO, BIN}), "a", ""},
        {"a repeated agreement is not answered again", S({IAC, DO, ECHO_, IAC, WILL, BIN}), "", ""},
        {"options we do not speak are refused", S({IAC, WILL, 31, IAC, DO, 24}), "", S({IAC, DONT, 31, IAC, WONT, 24})},
        {"their no to an unknown option needs nothing", S({IAC, WONT, 31, IAC, DONT, 24}), "", ""},
        {"the caller must not echo too", S({IAC, WILL, ECHO_}), "", S({IAC, DONT, ECHO_})},
        {"turning off one of ours is acknowledged once", S({IAC, DONT, ECHO_, IAC, DONT, ECHO_}), "", S({IAC, WONT, ECHO_})},
        {"asked again, we agree", S({IAC, DO, ECHO_}), "", S({IAC, WILL, ECHO_})},
        {"their side turned off is acknowledged", S({IAC, WONT, SGA}), "", S({IAC, DONT, SGA})},
        {"commands are dropped", S({'x', IAC, TELNET_NOP, IAC, 246, IAC, 249, IAC, 244, 'y'}), "xy", ""},
        {"subnegotiation is dropped, escaped 255 inside it too",
         S({'1', IAC, SB, 24, 0, 'v', 't', IAC, IAC, '1', IAC, SE, '2'}), "12", ""},
        {"a command without SE ends a subnegotiation", S({IAC, SB, 31, 0, 80, IAC, DO, 24, 'z'}), "z", S({IAC, WONT, 24})},
        {"IAC IAC is the byte 255", S({IAC, IAC, 'q', IAC, IAC}), S({255, 'q', 255}), ""},
    };
    Telnet t;
    telnet_start(&t);
    take_replies(&t);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(rx(&t, s.in), s.door);
        EXPECT_EQ(take_replies(&t), s.reply);
    }
    EXPECT_TRUE(telnet_us(&t, ECHO_));
    EXPECT_TRUE(telnet_us(&t, BIN));
    EXPECT_TRUE(telnet_him(&t, BIN));
    EXPECT_FALSE(telnet_him(&t, SGA));
    EXPECT_FALSE(telnet_him(&t, ECHO_));
}

TEST(Telnet, RefusalOfOurAskIsNotAnswered) {
    Telnet t;
    telnet_start(&t);
    take_replies(&t);
    EXPECT_EQ(rx(&t, S({IAC, DONT, BIN, IAC, WONT, BIN})), "");
    EXPECT_EQ(take_replies(&t), "");
    EXPECT_FALSE(telnet_us(&t, BIN));
    EXPECT_FALSE(telnet_him(&t, BIN));
}

TEST(Telnet, EnterBecomesOneCr) {
    struct Case {
        std::string in, door;
    } cases[] = {
        {"a\r\nb", "a\rb"},
        {S({'a', '\r', 0, 'b'}), "a\rb"},
        {"a\rb", "a\rb"},                 // a bare CR stays
        {"\r\r\n", "\r\r"},               // each CR is its own Enter
        {"\n\n", "\n\n"},                 // LF alone is data
        {S({'\r', IAC, TELNET_NOP, '\n'}), "\r"},  // a command between CR and LF
        {S({'\r', IAC, IAC, '\n'}), S({'\r', 255, '\n'})},
        {S({0, '\r', 0, 0}), S({0, '\r', 0})},  // only the NUL right after CR goes
    };
    for (const Case& c : cases) {
        Telnet t;
        telnet_start(&t);
        EXPECT_EQ(rx(&t, c.in), c.door);
    }
}

// Everything that can be split between reads is: feeding one byte at a time gives the same
// door bytes and answers as feeding all at once.
TEST(Telnet, SplitAcrossReadsChangesNothing) {
    std::string in = S({'H', IAC, DO, ECHO_, 'i', '\r', '\n', IAC, SB, 24, 1, IAC, IAC, IAC, SE, IAC, IAC,
                        IAC, WILL, 31, '\r', 0, 'x', '\r'}) + "\n" + S({IAC, IAC, IAC, DO, 5});
    Telnet whole;
    telnet_start(&whole);
    std::string door_whole = rx(&whole, in);
    std::string reply_whole = take_replies(&whole);
    EXPECT_EQ(door_whole, S({'H', 'i', '\r', 255, '\r', 'x', '\r', 255}));
    for (size_t cut = 0; cut <= in.size(); cut++) {
        Telnet t;
        telnet_start(&t);
        std::string door = rx(&t, in.substr(0, cut));
        door += rx(&t, in.substr(cut));
        EXPECT_EQ(door, door_whole) << "cut at " << cut;
        EXPECT_EQ(take_replies(&t), reply_whole) << "cut at " << cut;
    }
    Telnet t;
    telnet_start(&t);
    std::string door;
    for (char c : in) door += rx(&t, std::string(1, c));
    EXPECT_EQ(door, door_whole);
}

TEST(Telnet, AllByteValuesPassBothWays) {
    std::string data, wire;
    for (int b = 0; b < 256; b++) {
        data.push_back((char)b);
        wire.push_back((char)b);
        if (b == 255) wire.push_back((char)255);
    }
    Telnet t;
    telnet_start(&t);
    EXPECT_EQ(rx(&t, wire), data);
    // Our side in binary mode: only 255 is doubled.
    rx(&t, S({IAC, DO, BIN}));
    EXPECT_EQ(tx(&t, data), wire);
}

TEST(Telnet, SenderDoublesIacAndPadsCrOutsideBinary) {
    Telnet t;
    telnet_start(&t);
    EXPECT_EQ(tx(&t, S({'a', 255, '\n', '\r', 'b'})), S({'a', 255, 255, '\n', '\r', 0, 'b'}));
    rx(&t, S({IAC, DO, BIN}));
    EXPECT_EQ(tx(&t, S({'a', 255, '\n', '\r', 'b'})), S({'a', 255, 255, '\n', '\r', 'b'}));
    // Output room runs out: stops before a byte whose escape might not fit.
    uint8_t out[5];
    uint8_t in[4] = {255, 255, 255, 'x'};
    size_t taken;
    EXPECT_EQ(telnet_tx(&t, in, 4, out, sizeof out, &taken), 4u);
    EXPECT_EQ(taken, 2u);
}

// Long subnegotiations are discarded whole, however the reads cut them; only one that runs
// past TELNET_SB_MAX without IAC SE is left, and the caller's data after it reaches the door.
TEST(Telnet, LongSubnegotiationsAreDiscardedUpToTheirEnd) {
    const std::string ff2 = S({IAC, IAC});
    const struct {
        const char* what;
        std::string in, door;
    } cases[] = {
        {"1023 bytes, then what looks like a bet, then SE",
         S({IAC, SB, 24}) + std::string(1023, 'x') + "7\r" + S({IAC, SE}) + "5", "5"},
        {"4000 bytes with escaped 255s among them",
         S({IAC, SB, 39}) + std::string(2000, 'v') + ff2 + std::string(2000, 'w') + "9" + S({IAC, SE}) + "ok", "ok"},
        {"just short of the bound", S({IAC, SB, 24}) + std::string(TELNET_SB_MAX - 2, 'x') + S({IAC, SE}) + "a", "a"},
        {"never ended: left at the bound, the rest is data",
         S({IAC, SB, 24}) + std::string(TELNET_SB_MAX - 1, 'x') + "hi", "hi"},
        {"escaped 255s alone count towards the bound too",
         S({IAC, SB, 24}) + [&] { std::string s; for (int i = 0; i < TELNET_SB_MAX; i++) s += ff2; return s; }(),
         std::string(1, (char)IAC)},  // the one pair after the bound is a 255 typed
        {"a command in it still ends it at once", S({IAC, SB, 24}) + std::string(3000, 'x') + S({IAC, NOP_}) + "z", "z"},
    };
    for (const auto& c : cases)
        for (size_t cut : {c.in.size(), size_t(1), size_t(7), size_t(512), size_t(1025)}) {
            Telnet t;
            telnet_start(&t);
            std::string door;
            for (size_t at = 0; at < c.in.size(); at += cut) door += rx(&t, c.in.substr(at, cut));
            EXPECT_EQ(door, c.door) << c.what << ", reads of " << cut;
        }
}

TEST(Telnet, HostileInputStaysBounded) {
    Telnet t;
    telnet_start(&t);
    take_replies(&t);
    // A flood of requests: answers are cut at the buffer's size, never beyond.
    std::string flood;
    for (int i = 0; i < 1000; i++) flood += S({IAC, DO, 99});
    EXPECT_EQ(rx(&t, flood), "");
    EXPECT_LE(t.reply_len, sizeof t.reply);
    EXPECT_EQ(t.reply_len % 3, 0u);
    take_replies(&t);
    // A subnegotiation that never ends does not make the door deaf for good.
    std::string sb = S({IAC, SB, 24}) + std::string(TELNET_SB_MAX + 10, 'x') + "hi";
    std::string door = rx(&t, sb);
    ASSERT_GE(door.size(), 2u);
    EXPECT_EQ(door.substr(door.size() - 2), "hi");
    EXPECT_LE(door.size(), 20u);
}

}  // namespace
