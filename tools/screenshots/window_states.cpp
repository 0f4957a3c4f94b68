#include "window_states.h"

#include "app/strido_run_app_delegate.h"
#include "app/strido_run_preference_window_controller.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "archive/zip_archive.h"
#include "core/virtual_clock_loop.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "state_run.h"
#include "ui/shell_window.h"
#include "web/tarnic_web_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace strido {
namespace {

using Progress = StridoRunUploadWindowController;

std::string tr(const char* key) { return TarnicLanguage::get(key); }

const WindowRequest kSync{kSyncWindowNib};
const WindowRequest kPreference{kPreferenceWindowNib};
const WindowRequest kLogin{kLoginWindowNib};
// No window asked for: the program launched, with the window it opens first.
const WindowRequest kLaunch{};
WindowRequest progressIn(int mode) { return {kProgressWindowNib, mode}; }

// ---- the watch and the service -----------------------------------------------------------------------

WatchSimulatorOptions watchWith(int memoryUsage, const std::string& model = "KB42") {
    WatchSimulatorOptions options;
    options.memoryUsage = memoryUsage;
    options.modelCode = model;
    return options;
}

// A watch whose runs the service already has: none of them is marked for upload.
WatchSimulatorOptions watchWithNothingNew() {
    WatchSimulatorOptions options;
    options.memory.pageB.markedRuns.clear();
    return options;
}

auto plugged(WatchSimulatorOptions options) {
    return [options](StateRun& r) { r.home().plugWatch(options); };
}
// The watch unplugged from the window it was read in.
void watchUnplugged(StateRun& r) {
    r.home().unplugAll();
    r.until("the watch gone", [&] { return r.app().m_TarnicMgr()->connectDeviceNum() == 0; });
}

// Every answer to a request of `path` is this status.
auto serviceAnswers(const std::string& path, int status) {
    return [path, status](StateRun& r) {
        r.home().plugWatch();
        WebSimFault fault;
        fault.status = status;
        r.home().web().setFault(path, fault);
    };
}

constexpr const char* kLoginPath = "/ultima/aaa/login";
constexpr const char* kValidatePath = "/api/account/validate";
constexpr const char* kUploadPath = "/activity/uploadFile";
constexpr const char* kFirmwareDownloadPath = "/download/fw.bin";
constexpr const char* kToolCheckPath = "/app/checkPcClientVersion";
constexpr const char* kToolDownloadPath = "/download/update-tool.zip";
// Long enough to outlast every wait of the program; a late answer is let go only when its run ends.
constexpr double kHeldForGood = 3600.0;

// ---- the windows ---------------------------------------------------------------------------------------

Progress* progress(StateRun& r) { return r.window<Progress>(); }

bool jobEnded(StateRun& r) {
    Progress* window = progress(r);
    return window != nullptr && window->jobEnd().kind != JobResult::Running;
}

void untilJobEnds(StateRun& r) {
    r.until("the end of the job", [&] { return jobEnded(r) && r.backShown(); }, 120.0);
}

void untilAlert(StateRun& r, const std::string& what) {
    r.until(what, [&] { return r.alertShown(); }, 120.0);
}

void untilMessage(StateRun& r, const std::string& text) {
    r.until("the message \"" + text + "\"", [&] { return r.message() == text; }, 120.0);
}

// The sync window once the watch's memory use has been read.
auto memoryShown(int percent) {
    return [percent](StateRun& r) {
        r.until("the memory use", [&] { return r.labelText("memoryUsageText") == std::to_string(percent) + "%"; });
    };
}

// The preference window's firmware check, its offer taken: the firmware update begins.
void firmwareOfferTaken(StateRun& r) {
    r.click("checkFWBtn");
    untilAlert(r, "the firmware offer");
    r.pressAlertButton(0);
    r.until("the firmware update window", [&] { return progress(r) != nullptr; });
}

// The firmware update to the frame half way through the write; the watch holds back its echo of the next.
void firmwareHalfWritten(StateRun& r) {
    std::string why;
    const std::string file = r.home().web().firmwareFile(WebServiceSimulator::kKindKB42);
    const auto images = TarnicFirmwareFile::parse(Bytes(file.begin(), file.end()), why);
    if (!images) throw std::runtime_error("the simulator's firmware is refused: " + why);
    const auto frames = static_cast<unsigned>((TarnicFirmwareFile::totalSize(*images) + 127) / 128);
    WatchSimulator& watch = r.watch();
    watch.setLateAnswerDelay(kHeldForGood);
    watch.holdEchoAfterFirmwareFrames(frames / 2);
    r.until("the write half way", [&] { return watch.counters().flashWrites > frames / 2; }, 120.0);
    r.until("the window at half way", [&] { return r.message() == formatText(tr("UpdatePercent"), 50); });
}

// The failed write's alert, answered with its retry as often as `failures` asks; each write breaks off
// at the watch's echo of its tenth frame.
void firmwareWritesFail(StateRun& r, int failures) {
    for (int failure = 1;; ++failure) {
        r.watch().corruptEchoAfterFirmwareFrames(10);
        untilAlert(r, "the alert of failed write " + std::to_string(failure));
        if (failure == failures) return;
        r.pressAlertButton(0);
    }
}

// The login window's sign-in pressed with a watch that waits in its boot loader for the rest of an
// update it could not finish; its offer to finish the update taken.
void resumeOfferTaken(StateRun& r) {
    r.click("loginBtn");
    untilAlert(r, "the offer to finish the update");
    r.pressAlertButton(0);
    r.until("the resumed update window", [&] { return progress(r) != nullptr; });
}

// ---- the login window -----------------------------------------------------------------------------------

void typeCredentials(StateRun& r) {
    r.type("accountTextField", ScreenshotHome::kAccount);
    r.type("passWordTextField", ScreenshotHome::kPassword);
}

// The account and password typed, the sign-in pressed: the watch is looked for, then the account signed
// in; the state is the alert that comes of it.
void signInEndsInAlert(StateRun& r) {
    typeCredentials(r);
    r.click("loginBtn");
    untilAlert(r, "the sign-in's alert");
}

// The sign-in pressed; the state is the alert the search for the watch ends in.
void watchSearchEndsInAlert(StateRun& r) {
    r.click("loginBtn");
    untilAlert(r, "the alert of the search for the watch");
}

void untilAlertAtLaunch(StateRun& r) { untilAlert(r, "the launch checks' alert"); }

void shortWebWaits(StateRun& r) {
    TarnicWebManager::TimeOuts quick = r.app().m_TarnicWebMgr()->timeOuts();
    quick.accountAndCheck = 1.0;
    r.app().m_TarnicWebMgr()->setTimeOuts(quick);
}

auto portHeld(PortLock::Holder holder) {
    return [holder](StateRun& r) {
        r.home().plugWatch();
        r.home().holdPort(holder);
    };
}

auto portDenied(PortDenial::Kind kind) {
    return [kind](StateRun& r) {
        if (!PortDenial::possible(kind)) throw StateOutOfReach("a login without one of its groups takes root");
        r.home().plugWatch();
        r.home().denyPort(kind);
    };
}

// ---- the tool update ------------------------------------------------------------------------------------

// The service offers a newer StridoRun; the program runs from the install at `appFolder` (none: from a
// build tree), and a restart after the install is written down instead of started.
auto toolOffered(const std::string& archive, std::function<std::string(ScreenshotHome&)> install = {}) {
    return [archive, install](StateRun& r) {
        r.home().plugWatch();
        r.home().web().setToolVersion("9.9.9");
        r.home().web().setToolArchiveFile(archive);
        r.home().setInstalledApp(install ? install(r.home()) : std::string());
    };
}

auto installed(bool needsRights) {
    return [needsRights](ScreenshotHome& home) { return home.makeOldInstall(needsRights); };
}

// The preference window's tool check, its offer taken: the download begins.
void toolOfferTaken(StateRun& r) {
    r.app().setBundlePath(r.home().installedApp());
    r.app().setLauncher([](const std::vector<std::string>&) { return true; });
    r.click("checkToolBtn");
    untilAlert(r, "the tool offer");
    r.pressAlertButton(0);
    r.until("the tool update window", [&] { return progress(r) != nullptr; });
}

// The tool update from its offer to its end, which comes with the back button.
void toolUpdateEnds(StateRun& r) {
    toolOfferTaken(r);
    r.until("the end of the tool update", [&] { return r.backShown(); }, 120.0);
}

// An update archive without the program in it.
std::string archiveWithoutProgram(ScreenshotHome& home) {
    const std::string payload = home.file("payload");
    std::ofstream(payload) << "#!/bin/sh\necho planted\n";
    const std::string zipPath = home.file("without-program.zip");
    ZipArchive zip;
    if (!zip.createZipFile(zipPath) || !zip.addFileToZip(payload, "Other.app/bin/stridorun") || !zip.closeZipFile()) {
        throw std::runtime_error("cannot make " + zipPath);
    }
    return zipPath;
}

std::string notAnArchive(ScreenshotHome& home) {
    const std::string path = home.file("damaged.zip");
    std::ofstream(path) << "PK\x03\x04 this is no zip archive";
    return path;
}

void watchInBootLoader(StateRun& r) {
    WatchSimulator& watch = r.home().plugWatch();
    if (!ScreenshotHome::putInBootLoader(watch)) throw std::runtime_error("the watch did not enter its boot loader");
    r.home().addSetting("update-firmware-model", "KB42");
}

// The window as a runner reaches it: the login window as a logout leaves it; the sync window after a
// sign-in there; the preference window and the sync's progress window by the sync window's buttons,
// once it has read the watch's memory.
void reach(StateRun& r, const WindowRequest& window) {
    if (window == kLaunch) return r.launch();
    r.start();
    r.open(kLogin);
    if (window == kLogin) return;
    typeCredentials(r);
    r.click("loginBtn");
    r.until("the sync window", [&] { return r.window<StridoRunSyncWindowController>() != nullptr; });
    if (window == kSync) return;
    r.until("the watch's memory", [&] { return !r.labelText("memoryUsageText").empty(); });
    if (window == kPreference) {
        r.click("updateBtn");
        r.until("the preference window", [&] { return r.window<StridoRunPreferenceWindowController>() != nullptr; });
    } else if (window == progressIn(TarnicWatchModeSync)) {
        r.click("syncBtn");
        r.until("the progress window", [&] { return progress(r) != nullptr; });
    } else {
        throw std::runtime_error("no way to the window " + window.nibName + " is known");
    }
}

}  // namespace

const std::vector<WindowState>& windowStates() {
    static const std::vector<WindowState> all = {
        // The login window as a logout leaves it, and as the program opens it at launch.
        {"login-01-start", kLogin, [](StateRun&) {}},
        {"login-02-typed", kLogin, typeCredentials},
        {"login-03-china-server", kLogin, [](StateRun& r) { r.click("intAndChinaVerBtn"); }},
        // The service takes its time to answer the sign-in.
        {"login-04-signing-in", kLogin,
         [](StateRun& r) {
             typeCredentials(r);
             r.click("loginBtn");
             r.until("the sign-in sent", [&] { return !r.home().web().requestsTo(kLoginPath).empty(); });
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.stallSeconds = kHeldForGood;
             r.home().web().setFault(kLoginPath, fault);
         }},
        {"login-05-tool-offer", kLaunch, untilAlertAtLaunch,
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().web().setToolVersion("1.2.0");
         }},
        {"login-06-firmware-offer", kLaunch, untilAlertAtLaunch},
        {"login-07-refused-400", kLogin, signInEndsInAlert, serviceAnswers(kLoginPath, 400)},
        // A refusal that asks for credentials of another kind: the only 401 the sign-in takes for one.
        {"login-08-refused-401", kLogin, signInEndsInAlert,
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.status = 401;
             fault.challenge = true;
             r.home().web().setFault(kLoginPath, fault);
         }},
        // The service's answer to a wrong password.
        {"login-09-refused-403", kLogin,
         [](StateRun& r) {
             r.type("accountTextField", ScreenshotHome::kAccount);
             r.type("passWordTextField", "not-the-password");
             r.click("loginBtn");
             untilAlert(r, "the refusal");
         }},
        {"login-10-refused-500", kLogin, signInEndsInAlert, serviceAnswers(kLoginPath, 500)},
        {"login-11-server-fail", kLogin, signInEndsInAlert,
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().setAccountServer(ScreenshotHome::deadServer());
         }},
        // The account service accepts the connection and never answers; the program's wait is shortened.
        {"login-12-server-timeout", kLogin,
         [](StateRun& r) {
             shortWebWaits(r);
             signInEndsInAlert(r);
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.stallSeconds = kHeldForGood;
             r.home().web().setFault(kLoginPath, fault);
         }},
        {"login-13-more-device", kLogin, watchSearchEndsInAlert,
         [](StateRun& r) {
             r.home().plugWatch();
             WatchSimulatorOptions second;
             second.linkName = "SLAB_USBtoUART2";
             r.home().plugWatch(second);
         }},
        {"login-14-resume-offer", kLogin, watchSearchEndsInAlert, watchInBootLoader},
        // A watch in its boot loader with no update of this computer's to finish answers nothing else.
        {"login-15-not-answering", kLogin, watchSearchEndsInAlert,
         [](StateRun& r) {
             if (!ScreenshotHome::putInBootLoader(r.home().plugWatch())) {
                 throw std::runtime_error("the watch did not enter its boot loader");
             }
         }},
        // The offer to finish the update taken after the watch was unplugged.
        {"login-16-no-device", kLogin,
         [](StateRun& r) {
             watchSearchEndsInAlert(r);
             r.home().unplugAll();
             r.until("the watch gone", [&] { return r.app().m_TarnicMgr()->connectDeviceNum() == 0; });
             r.pressAlertButton(0);
             untilAlert(r, "the missing watch");
         },
         watchInBootLoader},
        // The service's newest version is thousands of words long.
        {"login-18-tool-offer-of-5000-words", kLaunch, untilAlertAtLaunch,
         [](StateRun& r) {
             r.home().plugWatch();
             std::string version;
             for (int i = 0; i < 5000; ++i) version += "word ";
             r.home().web().setToolVersion(version);
         }},
        {"login-19-port-held", kLogin, watchSearchEndsInAlert, portHeld(PortLock::Holder::AnotherProgram)},
        {"login-20-port-in-use", kLogin, watchSearchEndsInAlert, portHeld(PortLock::Holder::Unnamed)},
        {"login-21-port-not-permitted", kLogin, watchSearchEndsInAlert, portDenied(PortDenial::Kind::NotInGroup)},
        {"login-22-port-group-not-in-login", kLogin, watchSearchEndsInAlert,
         portDenied(PortDenial::Kind::GroupNotInLogin)},
        // The certificate fails, and the service's clock says why.
        {"login-23-clock-wrong", kLogin, signInEndsInAlert,
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().setAccountServer(r.home().wrongClockServer());
         }},

        {"sync-01-start", kSync, memoryShown(45)},
        {"sync-02-memory-50", kSync, memoryShown(50), plugged(watchWith(50))},
        {"sync-03-memory-51", kSync, memoryShown(51), plugged(watchWith(51))},
        {"sync-04-memory-71", kSync, memoryShown(71), plugged(watchWith(71))},
        {"sync-05-memory-100", kSync, memoryShown(100), plugged(watchWith(100))},
        {"sync-06-white-watch", kSync, memoryShown(30), plugged(watchWith(30, "KA31"))},
        {"sync-07-erase-confirm", kSync,
         [](StateRun& r) {
             memoryShown(45)(r);
             r.click("deleteBtn");
         }},
        // The watch takes its time to erase: it answers nothing while the picture is taken.
        {"sync-08-erasing", kSync,
         [](StateRun& r) {
             memoryShown(45)(r);
             r.click("deleteBtn");
             r.pressAlertButton(0);
             r.until("the erase sent", [&] { return r.watch().counters().sentences >= 3; });
         },
         [](StateRun& r) {
             WatchSimulatorOptions options;
             options.eraseAnswer = EraseAnswer::Silent;
             r.home().plugWatch(options);
         }},
        {"sync-09-erased", kSync,
         [](StateRun& r) {
             memoryShown(45)(r);
             r.click("deleteBtn");
             r.pressAlertButton(0);
             untilAlert(r, "the erase's end");
         }},
        {"sync-10-no-device", kSync,
         [](StateRun& r) {
             watchUnplugged(r);
             r.click("syncBtn");
             untilAlert(r, "the missing watch");
         }},
        {"sync-11-watch-plugged-in", kSync,
         [](StateRun& r) {
             watchUnplugged(r);
             r.home().plugWatch();
             r.until("the watch's arrival", [&] { return r.labelText("watchNotice") == tr("WatchPluggedIn"); });
         }},
        // The application folder's backups/ is a link, which no copy is written through.
        {"sync-12-backups-not-kept", kSync,
         [](StateRun& r) {
             memoryShown(51)(r);
             r.until("the notice", [&] { return r.labelText("watchNotice") == tr("BackupsNotKept"); });
         },
         [](StateRun& r) {
             std::filesystem::create_directories(r.home().file("elsewhere"));
             std::filesystem::create_directory_symlink(r.home().file("elsewhere"),
                                                       r.home().file("data/stridorun/backups"));
             r.home().plugWatch(watchWith(51));
         }},

        {"progress-sync-01-start", progressIn(TarnicWatchModeSync), [](StateRun&) {}},
        // The watch holds back its answer to the read of block 128 of 256.
        {"progress-sync-02-fetch", progressIn(TarnicWatchModeSync),
         [](StateRun& r) { untilMessage(r, Progress::fetchMessage(50, 4194304.0)); },
         [](StateRun& r) {
             WatchSimulator& watch = r.home().plugWatch();
             watch.setLateAnswerDelay(kHeldForGood);
             watch.setBlockFault(BlockFaultKind::Late, 128);
         }},
        // The archive sent; the service takes its time to answer.
        {"progress-sync-03-uploading", progressIn(TarnicWatchModeSync),
         [](StateRun& r) {
             // Once the archive is through, the window says it waits for the service's answer; a slower
             // line still shows it going out.
             r.until("the upload", [&] {
                 return (r.message() == tr("Uploading") || r.message() == tr("GetResponse")) &&
                        !r.home().web().requestsTo(kUploadPath).empty();
             });
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.stallSeconds = kHeldForGood;
             r.home().web().setFault(kUploadPath, fault);
         }},
        {"progress-sync-04-done", progressIn(TarnicWatchModeSync), untilJobEnds},
        {"progress-sync-05-done-nothing-new", progressIn(TarnicWatchModeSync), untilJobEnds,
         plugged(watchWithNothingNew())},
        // Every read of block 100 and after is lost: the fetch gives up after its retries.
        {"progress-sync-06-fetch-failed", progressIn(TarnicWatchModeSync), untilJobEnds,
         [](StateRun& r) { r.home().plugWatch().setBlockFault(BlockFaultKind::Drop, 100, true); }},
        // The watch tells who it is, then never answers the handshake.
        {"progress-sync-07-no-answer", progressIn(TarnicWatchModeSync), untilJobEnds,
         [](StateRun& r) { r.home().plugWatch().setHandshakeAnswerDelay(std::chrono::hours(1)); }},
        {"progress-sync-08-upload-refused", progressIn(TarnicWatchModeSync), untilJobEnds,
         serviceAnswers(kUploadPath, 500)},
        {"progress-sync-09-validate-refused", progressIn(TarnicWatchModeSync), untilJobEnds,
         serviceAnswers(kValidatePath, 403)},
        // The run server is down: the upload finds nobody.
        {"progress-sync-10-server-fail", progressIn(TarnicWatchModeSync), untilJobEnds,
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().setRunServer(ScreenshotHome::deadServer());
         }},
        // The account service accepts the connection and never answers; the program's wait is shortened.
        {"progress-sync-11-server-timeout", progressIn(TarnicWatchModeSync),
         [](StateRun& r) {
             shortWebWaits(r);
             untilJobEnds(r);
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.stallSeconds = kHeldForGood;
             r.home().web().setFault(kValidatePath, fault);
         }},
        // The repository's stand-in agent, refused as it is for a real watch: the longest message.
        {"progress-sync-12-agent-refused", progressIn(TarnicWatchModeSync), untilJobEnds,
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().setEnv("STRIDORUN_ALLOW_STANDIN_AGENT", std::nullopt);
         }},

        // The firmware update as the preference window starts it: checked, offered and taken.
        {"progress-fw-01-start", kPreference, firmwareOfferTaken},
        // The service sends the first half of the file, then waits.
        {"progress-fw-02-download", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             const auto half = static_cast<long>(r.home().web().firmwareFile(WebServiceSimulator::kKindKB42).size() / 2);
             untilMessage(r, formatText(tr("DownloadFW"), half));
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.trickleBytes = r.home().web().firmwareFile(WebServiceSimulator::kKindKB42).size() / 2;
             fault.trickleInterval = kHeldForGood;
             r.home().web().setFault(kFirmwareDownloadPath, fault);
         }},
        {"progress-fw-03-writing", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             firmwareHalfWritten(r);
         }},
        {"progress-fw-04-done", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             untilJobEnds(r);
         }},
        {"progress-fw-05-write-failed", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             firmwareWritesFail(r, 1);
         }},
        {"progress-fw-06-sixth-failure", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             firmwareWritesFail(r, 6);
         }},
        {"progress-fw-07-download-failed", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             untilJobEnds(r);
         },
         serviceAnswers(kFirmwareDownloadPath, 404)},
        // The service sends a file that is not firmware: it is refused before a frame goes out.
        {"progress-fw-09-file-refused", kPreference,
         [](StateRun& r) {
             firmwareOfferTaken(r);
             untilJobEnds(r);
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.status = 200;
             fault.body = std::string(4096, 'Z');
             r.home().web().setFault(kFirmwareDownloadPath, fault);
         }},
        // The firmware was checked for a white watch; a black one is plugged in when the offer is taken.
        {"progress-fw-08-other-watch", kPreference,
         [](StateRun& r) {
             r.click("checkFWBtn");
             untilAlert(r, "the firmware offer");
             r.home().unplugAll();
             r.home().plugWatch();
             r.until("the other watch", [&] { return r.app().m_TarnicMgr()->connectDeviceNum() == 1; });
             r.pressAlertButton(0);
             untilJobEnds(r);
         },
         plugged(watchWith(45, "KA31"))},

        // A watch left in its boot loader by an update that broke off, found by the login window.
        {"progress-resume-00-server-unreachable", kLogin,
         [](StateRun& r) {
             resumeOfferTaken(r);
             untilJobEnds(r);
         },
         [](StateRun& r) {
             watchInBootLoader(r);
             WebSimFault fault;
             fault.redirectStatus = 302;
             fault.redirectTo = ScreenshotHome::deadServer() + kFirmwareDownloadPath;
             r.home().web().setFault(kFirmwareDownloadPath, fault);
         }},
        {"progress-resume-01-download", kLogin,
         [](StateRun& r) {
             resumeOfferTaken(r);
             const auto half = static_cast<long>(r.home().web().firmwareFile(WebServiceSimulator::kKindKB42).size() / 2);
             untilMessage(r, formatText(tr("DownloadFW"), half));
         },
         [](StateRun& r) {
             watchInBootLoader(r);
             WebSimFault fault;
             fault.trickleBytes = r.home().web().firmwareFile(WebServiceSimulator::kKindKB42).size() / 2;
             fault.trickleInterval = kHeldForGood;
             r.home().web().setFault(kFirmwareDownloadPath, fault);
         }},
        {"progress-resume-02-writing", kLogin,
         [](StateRun& r) {
             resumeOfferTaken(r);
             firmwareHalfWritten(r);
         },
         watchInBootLoader},
        {"progress-resume-03-done", kLogin,
         [](StateRun& r) {
             resumeOfferTaken(r);
             untilJobEnds(r);
         },
         watchInBootLoader},

        // The tool update as the preference window starts it: checked, offered and taken.
        {"progress-tool-01-start", kPreference, toolOfferTaken, toolOffered(STRIDO_UPDATE_ARCHIVE, installed(false))},
        // The service sends the first half of the archive, then waits.
        {"progress-tool-02-download", kPreference,
         [](StateRun& r) {
             toolOfferTaken(r);
             r.until("the download", [&] {
                 return r.message() == tr("DownloadTool") && !r.home().web().requestsTo(kToolDownloadPath).empty();
             });
         },
         [](StateRun& r) {
             toolOffered(STRIDO_UPDATE_ARCHIVE, installed(false))(r);
             WebSimFault fault;
             fault.trickleBytes = 65536;
             fault.trickleInterval = kHeldForGood;
             r.home().web().setFault(kToolDownloadPath, fault);
         }},
        // The copy runs beside the window, which says so until it hears the end.
        {"progress-tool-03-installing", kPreference,
         [](StateRun& r) {
             toolOfferTaken(r);
             r.until("the install", [&] { return r.message() == tr("InstallingTool"); });
         },
         toolOffered(STRIDO_UPDATE_ARCHIVE, installed(false)),
         [](StateRun& r) { r.until("the end of the install", [&] { return r.message() != tr("InstallingTool"); }, 120.0); }},
        {"progress-tool-04-installed", kPreference,
         [](StateRun& r) {
             toolOfferTaken(r);
             r.until("the end of the install", [&] { return r.message() == tr("ToolInstalled"); }, 120.0);
         },
         toolOffered(STRIDO_UPDATE_ARCHIVE, installed(false))},
        {"progress-tool-05-rights-refused", kPreference, toolUpdateEnds,
         [](StateRun& r) {
             toolOffered(STRIDO_UPDATE_ARCHIVE, installed(true))(r);
             r.home().setEnv("STANDIN_ANSWER", "dismiss");
         }},
        {"progress-tool-06-no-program-in-archive", kPreference, toolUpdateEnds,
         [](StateRun& r) { toolOffered(archiveWithoutProgram(r.home()), installed(true))(r); }},
        {"progress-tool-07-damaged-archive", kPreference, toolUpdateEnds,
         [](StateRun& r) { toolOffered(notAnArchive(r.home()), installed(true))(r); }},
        // A program run from its build tree is not replaced.
        {"progress-tool-08-not-installed", kPreference, toolUpdateEnds, toolOffered(STRIDO_UPDATE_ARCHIVE)},
        // The copy fails half-way: the files it may write are too small for the program.
        {"progress-tool-09-copy-failed", kPreference, toolUpdateEnds,
         [](StateRun& r) {
             toolOffered(STRIDO_UPDATE_ARCHIVE, installed(true))(r);
             r.home().setEnv("STANDIN_FILE_LIMIT", "64");
         }},
        {"progress-tool-10-download-failed", kPreference, toolUpdateEnds,
         [](StateRun& r) {
             toolOffered(STRIDO_UPDATE_ARCHIVE, installed(false))(r);
             WebSimFault fault;
             fault.status = 404;
             r.home().web().setFault(kToolDownloadPath, fault);
         }},

        {"preference-01-start", kPreference, [](StateRun&) {}},
        {"preference-02-white-watch", kPreference, [](StateRun&) {}, plugged(watchWith(45, "KA31"))},
        {"preference-03-tool-offer", kPreference,
         [](StateRun& r) {
             r.click("checkToolBtn");
             untilAlert(r, "the tool offer");
         },
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().web().setToolVersion("1.2.0");
         }},
        {"preference-04-tool-latest", kPreference,
         [](StateRun& r) {
             r.click("checkToolBtn");
             untilAlert(r, "the tool check's answer");
         }},
        {"preference-05-firmware-offer", kPreference,
         [](StateRun& r) {
             r.click("checkFWBtn");
             untilAlert(r, "the firmware offer");
         }},
        {"preference-06-firmware-latest", kPreference,
         [](StateRun& r) {
             r.click("checkFWBtn");
             untilAlert(r, "the firmware check's answer");
         },
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().web().setFirmwareVersion(WatchSimulatorOptions{}.firmwareVersion);
         }},
        {"preference-07-server-fail", kPreference,
         [](StateRun& r) {
             r.click("checkToolBtn");
             untilAlert(r, "the failed tool check");
         },
         [](StateRun& r) {
             r.home().plugWatch();
             r.home().setRunServer(ScreenshotHome::deadServer());
         }},
        {"preference-08-server-timeout", kPreference,
         [](StateRun& r) {
             shortWebWaits(r);
             r.click("checkToolBtn");
             untilAlert(r, "the tool check's time-out");
         },
         [](StateRun& r) {
             r.home().plugWatch();
             WebSimFault fault;
             fault.stallSeconds = kHeldForGood;
             r.home().web().setFault(kToolCheckPath, fault);
         }},
        {"preference-09-no-device", kPreference,
         [](StateRun& r) {
             watchUnplugged(r);
             r.click("checkFWBtn");
             untilAlert(r, "the missing watch");
         }},
    };
    return all;
}

std::string stateSeries(const std::string& name) {
    std::string series;
    std::size_t begin = 0;
    while (begin <= name.size()) {
        const std::size_t end = std::min(name.find('-', begin), name.size());
        const std::string part = name.substr(begin, end - begin);
        if (!part.empty() && std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); })) break;
        series += (series.empty() ? "" : "-") + part;
        begin = end + 1;
    }
    return series;
}

int forEachWindowState(const std::string& language, const std::function<bool(const std::string& name)>& wanted,
                       const std::function<bool(const std::string& name, ShellWindow& shell)>& visit) {
    ScreenshotHome home;
    VirtualClockLoop loop;
    int visited = 0;
    for (const WindowState& state : windowStates()) {
        const std::string name = state.file + "-" + language;
        if (!wanted(name)) continue;
        home.reset();
        StateRun run(home, loop);
        try {
            if (state.setUp) {
                state.setUp(run);
            } else {
                home.plugWatch();
            }
            reach(run, state.window);
            state.apply(run);
        } catch (const StateOutOfReach& error) {
            std::fprintf(stderr, "%s cannot be brought about here: %s\n", name.c_str(), error.what());
            run.end();
            home.unplugAll();
            continue;
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(name + ": " + error.what());
        }
        ++visited;
        const bool more = visit(name, run.shell());
        try {
            if (state.finish) state.finish(run);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(name + ": " + error.what());
        }
        run.end();
        home.unplugAll();
        if (!more) return visited;
    }
    return visited;
}

}  // namespace strido
