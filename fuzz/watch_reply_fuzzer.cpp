// Whatever a watch (or noise on the line) sends, in every state that reads the line: the first byte picks
// the job that is started, the rest comes as chunks whose lengths the input also chooses, with the
// acknowledge timer firing in between when the input says so.
#include "core/virtual_clock_loop.h"
#include "device/tarnic_link.h"
#include "device/tarnic_manager.h"
#include "tests/device/tarnic_manager_test_peer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace strido;

class SilentLink : public TarnicLink {
public:
    bool sendData(const Bytes& /*data*/) override { return true; }
    void setBaudRate(unsigned long /*rate*/) override {}
};

// A folder for dl.bin, a download agent and a firmware file, made once per fuzzing process.
struct Workspace {
    Workspace() {
        char pattern[] = "/tmp/strido-fuzz-watch-XXXXXX";
        folder = ::mkdtemp(pattern);
        std::ofstream(folder + "/DlDa.bin", std::ios::binary) << std::string(8208, '\x5A');
        // One image of 256 bytes at a plain address.
        std::string firmware(320, '\0');
        firmware[0] = 1;
        firmware[4] = 0, firmware[5] = 1;  // size 256
        firmware[44] = 44 + 4 * 1;         // offset 48
        firmware[48] = 0x00, firmware[49] = 0x00, firmware[50] = 0x01, firmware[51] = 0x08;
        std::ofstream(folder + "/fw.bin", std::ios::binary) << firmware;
        ::setenv("STRIDORUN_RESOURCE_DIR", folder.c_str(), 1);
        ::setenv("STRIDORUN_ALLOW_STANDIN_AGENT", "1", 1);
    }
    std::string folder;
};

const std::function<void(TarnicManager&, const std::string&)> kStarts[] = {
    [](TarnicManager& m, const std::string&) { m.queryDeviceInfo(); },
    [](TarnicManager& m, const std::string&) { m.queryDeviceMemory(); },
    [](TarnicManager& m, const std::string&) { m.eraseAllFlashData(); },
    [](TarnicManager& m, const std::string&) { m.syncTime(); },
    [](TarnicManager& m, const std::string&) { TarnicManagerTestPeer(m).step1(); },
    [](TarnicManager& m, const std::string&) { TarnicManagerTestPeer(m).step2(); },
    [](TarnicManager& m, const std::string&) { TarnicManagerTestPeer(m).step4(); },
    [](TarnicManager& m, const std::string& folder) {
        m.updateFW(folder + "/fw.bin");
        TarnicManagerTestPeer(m).step3();
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Workspace workspace;
    if (size < 1) return 0;
    VirtualClockLoop loop;
    {
        TarnicManager manager(loop, nullptr, nullptr, workspace.folder);
        manager.setLink(std::make_shared<SilentLink>());
        kStarts[data[0] % std::size(kStarts)](manager, workspace.folder);
        // Long enough for the handshake that follows the clock sentence, short of any answer's timer.
        loop.advance(TarnicManager::kSyncTimeWait);
        std::size_t at = 1;
        while (at < size) {
            const std::size_t length = data[at++];
            if (length == 0) {
                loop.advance(TarnicManager::kAckTimeout);
                continue;
            }
            const std::size_t take = std::min(length, size - at);
            // Delivered behind the markers of what the manager sent, as the read loop delivers.
            loop.runPending();
            TarnicManagerTestPeer(manager).receiveChunk(Bytes(data + at, data + at + take));
            at += take;
            if (manager.receivedLength() > TarnicManager::kBlockSize + TarnicManager::kFrameHeader &&
                manager.receivedLength() > TarnicManager::kMaxSentenceLength + 256) {
                std::abort();
            }
        }
    }
    return 0;
}
