/*
 * Tests the update window TfrmUpdate against a local HTTP server and a GPG keyring. Building the
 * window fetches the pad description, compares its version text, asks through Prompts and, on Yes,
 * downloads the installer and its signature. Once the signature checks out, it writes
 * setup_tmp.exe into the current folder, starts it and requests termination. The checks right
 * after construction show that the question, the download and the start all happen before the
 * constructor returns. The publisher key is in the keyring and the stranger key is not, so only
 * the publisher's signatures pass. Each test has its own server and its own temporary folder, made
 * the current folder, and prompts are reset before and after.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "forms/Update.h"
#include "platform/Prompts.h"
#include "platform/Termination.h"
#include "support/CurrentFolder.h"
#include "support/GpgTestKey.h"
#include "support/HttpTestServer.h"

namespace {

using Answer = km::Prompts::Answer;
using Kind = km::Prompts::Kind;
using km::test::CurrentFolder;
using km::test::GpgHome;
using km::test::GpgTestKey;
using km::test::HttpTestServer;
using km::test::markerScript;
using km::test::readFile;
using km::test::TempDir;
using km::test::waitForFile;

// The question must match exactly, including its CRLF line break.
constexpr char kQuestion[] = "A New version is available.\r\nWould you like to download it?";
constexpr char kDownloadError[] = "Error Downloading File";

// Runs the event loop until `done` holds or ten seconds have passed.
bool waitUntil(const std::function<bool()>& done) {
    // Processes events in slices of up to 20 ms; returns false if done still fails after 10
    // seconds.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets the events that are pending, and those they cause, run.
void settle() {
    // Runs events for 300 ms whatever happens, so late work such as a delayed start gets a chance
    // to show.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Wraps the given elements in the pad description's XML frame, inside Program_Info.
std::string padFile(const std::string& elements) {
    return "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\r\n<XML_DIZ_INFO>\r\n"
           "<Program_Info>\r\n<Program_Name>Keepmere</Program_Name>\r\n" +
           elements + "\r\n</Program_Info>\r\n</XML_DIZ_INFO>\r\n";
}

class UpdateFormTest : public ::testing::Test {
  protected:
    // Made once for the whole suite and shared by all its tests; only the publisher's public key
    // goes into the keyring.
    static void SetUpTestSuite() {
        publisher = std::make_unique<GpgTestKey>("Keepmere Releases <releases@example.org>");
        stranger = std::make_unique<GpgTestKey>("Somebody Else <else@example.org>");
        keyring = std::make_unique<GpgHome>();
        keyring->import(publisher->publicKeyFile());
    }
    static void TearDownTestSuite() {
        keyring.reset();
        stranger.reset();
        publisher.reset();
    }

    void SetUp() override { resetPrompts(); }
    void TearDown() override {
        // A termination request posts the end of the event loop; let it pass
        // here rather than in the next test.
        QCoreApplication::processEvents();
        resetPrompts();
    }
    static void resetPrompts() {
        km::Prompts::clearAnswers();
        km::Prompts::clearHistory();
        km::resetTerminationRequest();
    }

    km::UpdateSettings settings() const {
        // The server's address, the signer name a signature must carry, and the keyring to check
        // it with.
        return {server.address(), "Keepmere Releases", keyring->path()};
    }
    std::unique_ptr<TfrmUpdate> createWindow() { return std::make_unique<TfrmUpdate>(settings()); }

    void offer(const std::string& url) {
        server.put("pad/pad-file-km.xml", padFile("<Program_Version>2.9.0.0</Program_Version>\r\n"
                                                  "<Primary_Download_URL>" +
                                                  url + "</Primary_Download_URL>"));
    }
    // The detached signature goes next to the file under the name plus .sig, which the window
    // fetches right after the installer.
    void putSigned(const std::string& name, const std::string& bytes, const GpgTestKey& key) {
        server.put(name, bytes);
        key.sign(server.pathOf(name), server.pathOf(name) + ".sig");
    }

    std::vector<km::Prompts::Record> history() const { return km::Prompts::history(); }
    bool started() const { return std::filesystem::exists(folder.path() + "/started.txt"); }
    // Waits for the file written by the marker script and returns its contents: the script's text,
    // then its working folder.
    std::string startedMarker() const { return waitForFile(folder.path() + "/started.txt"); }
    size_t requestsFor(const std::string& path) const {
        size_t n = 0;
        // Each matching request adds one, as the comparison gives a bool.
        for (const auto& request : server.requests()) n += request == path;
        return n;
    }
    // A failed download shows exactly the question and then the error message, leaves the window
    // up and idle, requests no termination and leaves the current folder empty.
    void expectFailedDownload(const TfrmUpdate& window, const std::string& name) {
        const auto prompts = history();
        ASSERT_EQ(prompts.size(), 2u) << name;
        EXPECT_EQ(prompts[0].kind, Kind::Confirmation) << name;
        EXPECT_EQ(prompts[1].kind, Kind::Message) << name;
        EXPECT_EQ(prompts[1].text.toStdString(), kDownloadError) << name;
        EXPECT_TRUE(window.isVisible()) << name;
        EXPECT_FALSE(window.isDownloading()) << name;
        EXPECT_FALSE(km::Application::Terminated()) << name;
        // Nothing unchecked is left under the installer's name, nor half-way.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << name;
    }

    static std::unique_ptr<GpgTestKey> publisher;
    static std::unique_ptr<GpgTestKey> stranger;
    static std::unique_ptr<GpgHome> keyring;

    HttpTestServer server;
    TempDir folder;
    // Declared after folder, so the folder exists before it becomes the current folder and is
    // removed only after this member has been destroyed.
    CurrentFolder inside{folder.path()};
};

std::unique_ptr<GpgTestKey> UpdateFormTest::publisher;
std::unique_ptr<GpgTestKey> UpdateFormTest::stranger;
std::unique_ptr<GpgHome> UpdateFormTest::keyring;

TEST_F(UpdateFormTest, WithoutUpdateServerNothingIsChecked) {
    km::UpdateSettings none = settings();
    // An empty server address means no check at all.
    none.serverAddress.clear();
    TfrmUpdate window(none);
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.downloadUrl().empty());
}

TEST_F(UpdateFormTest, WindowIsASmallToolWindowWithoutCloseButton) {
    km::UpdateSettings none = settings();
    none.serverAddress.clear();
    TfrmUpdate window(none);
    EXPECT_EQ(window.windowTitle(), "Downloading Update ...");
    EXPECT_EQ(window.size(), QSize(212, 103));
    const Qt::WindowFlags flags = window.windowFlags();
    // WindowType_Mask keeps only the window type bits, so the comparison ignores the hint flags.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint));
    const auto* label = window.findChild<QLabel*>("lblDownloading");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Downloading please wait...");
    EXPECT_EQ(label->pos(), QPoint(32, 24));
    const auto* bar = window.findChild<QProgressBar*>("ProgressBar1");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry(), QRect(32, 56, 150, 17));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(UpdateFormTest, UnreachableOrFailingServerShowsNothing) {
    // The first address has no server; the second is a running server with no description stored.
    const std::string addresses[] = {HttpTestServer::deadAddress(), server.address()};
    // The running server has no description: it answers 404.
    for (const auto& address : addresses) {
        km::UpdateSettings where = settings();
        where.serverAddress = address;
        TfrmUpdate window(where);
        EXPECT_TRUE(history().empty()) << address;
        EXPECT_FALSE(window.isVisible()) << address;
    }
    // The dead address received nothing, and the live server saw the description requested once.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/pad/pad-file-km.xml"});
}

TEST_F(UpdateFormTest, OnlyAnotherVersionTextIsOffered) {
    const struct {
        const char* name;
        std::string elements;
        bool asked;
    } cases[] = {
        {"this version", "<Program_Version>3.0.0.0</Program_Version>", false},
        {"earlier version", "<Program_Version>2.9.0.0</Program_Version>", true},
        {"empty version", "<Program_Version></Program_Version>", true},
        {"trailing space", "<Program_Version>3.0.0.0 </Program_Version>", true},
        {"tag in other letter case", "<program_version>2.9.0.0</program_version>", false},
        {"first broken by a line break, second this version",
         "<Program_Version>2.9.\r\n0.0</Program_Version>\r\n<Program_Version>3.0.0.0</"
         "Program_Version>",
         false},
        {"first broken by a line break, second another version",
         "<Program_Version>3.0.\n0.0</Program_Version>\n<Program_Version>2.9.0.0</Program_Version>",
         true},
    };
    for (const auto& c : cases) {
        resetPrompts();
        server.put("pad/pad-file-km.xml",
                   padFile(c.elements + "<Primary_Download_URL>" + server.url("/setup.exe") +
                           "</Primary_Download_URL>"));
        // The answer is No, so no case downloads anything.
        km::Prompts::setNextAnswer(Answer::No);
        TfrmUpdate window(settings());
        const auto prompts = history();
        if (c.asked) {
            ASSERT_EQ(prompts.size(), 1u) << c.name;
            EXPECT_EQ(prompts[0].kind, Kind::Confirmation) << c.name;
            EXPECT_EQ(prompts[0].text.toStdString(), kQuestion) << c.name;
        } else {
            EXPECT_TRUE(prompts.empty()) << c.name;
        }
        // Answered No, or never asked: the window stays hidden.
        EXPECT_FALSE(window.isVisible()) << c.name;
    }
    EXPECT_EQ(requestsFor("/setup.exe"), 0u);
}

TEST_F(UpdateFormTest, YesWithoutDownloadElementDoesNothingMore) {
    // The description offers another version but gives no download address.
    server.put("pad/pad-file-km.xml", padFile("<Program_Version>2.9.0.0</Program_Version>"));
    km::Prompts::setNextAnswer(Answer::Yes);
    TfrmUpdate window(settings());
    ASSERT_EQ(history().size(), 1u);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(km::Application::Terminated());
    // After Yes without an address, nothing is requested beyond the description.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/pad/pad-file-km.xml"});
}

TEST_F(UpdateFormTest, VerifiedInstallerStartsFromCurrentFolderAndProgramEnds) {
    const std::string installer = markerScript("installer 2.9");
    putSigned("setup.exe", installer, *publisher);
    offer(server.url("/setup.exe"));
    km::Prompts::setNextAnswer(Answer::Yes);
    auto window = createWindow();
    EXPECT_TRUE(km::Application::Terminated());
    // The window stays visible while the program waits to end.
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(history().size(), 1u);  // the question, and no error
    // The marker shows that the installer ran, with the test's folder as its working folder.
    EXPECT_EQ(startedMarker(), "installer 2.9\n" + folder.path() + "\n");
    // setup_tmp.exe holds exactly the bytes served.
    EXPECT_EQ(readFile(folder.path() + "/setup_tmp.exe"), installer);
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/pad/pad-file-km.xml", "/setup.exe", "/setup.exe.sig"}));
}

TEST_F(UpdateFormTest, EarlierInstallerFileIsReplaced) {
    // An older setup_tmp.exe already lies in the folder; the new download replaces it.
    std::ofstream(folder.path() + "/setup_tmp.exe") << "old";
    putSigned("setup.exe", markerScript("new"), *publisher);
    offer(server.url("/setup.exe"));
    km::Prompts::setNextAnswer(Answer::Yes);
    auto window = createWindow();
    EXPECT_EQ(startedMarker(), "new\n" + folder.path() + "\n");
    EXPECT_EQ(readFile(folder.path() + "/setup_tmp.exe"), markerScript("new"));
}

TEST_F(UpdateFormTest, EntityInDownloadUrlIsRequestedAsWritten) {
    putSigned("get/setup&amp;v=2.exe", markerScript("entity"), *publisher);
    // The address carries a literal &amp;, and the request path must keep it as written rather
    // than decoded.
    offer(server.url("/get/setup&amp;v=2.exe"));
    km::Prompts::setNextAnswer(Answer::Yes);
    auto window = createWindow();
    EXPECT_EQ(requestsFor("/get/setup&amp;v=2.exe"), 1u);
    EXPECT_EQ(startedMarker(), "entity\n" + folder.path() + "\n");
}

TEST_F(UpdateFormTest, InstallerWithoutValidSignatureIsNotStarted) {
    const struct {
        const char* name;
        // Each case prepares the server and returns the address to offer.
        std::function<std::string()> prepare;  // returns the installer URL
    } cases[] = {
        {"unsigned",
         [&] {
             server.put("unsigned.exe", markerScript("unsigned"));
             return server.url("/unsigned.exe");
         }},
        {"signed by another key",
         [&] {
             putSigned("stranger.exe", markerScript("stranger"), *stranger);
             return server.url("/stranger.exe");
         }},
        {"signature not matching the bytes",
         [&] {
             putSigned("changed.exe", markerScript("original"), *publisher);
             // The served bytes change after signing, so the signature no longer matches them.
             server.put("changed.exe", markerScript("changed"));
             return server.url("/changed.exe");
         }},
        {"not a web address",
         [&] {
             putSigned("local.exe", markerScript("local"), *publisher);
             // A file address is refused even though the file and its signature are valid.
             return "file://" + server.pathOf("local.exe");
         }},
        {"missing file", [&] { return server.url("/missing.exe"); }},
    };
    for (const auto& c : cases) {
        resetPrompts();
        offer(c.prepare());
        km::Prompts::setNextAnswer(Answer::Yes);
        auto window = createWindow();
        expectFailedDownload(*window, c.name);
    }
    // Events run for a while before the check, so a start that comes late would still be seen.
    settle();
    EXPECT_FALSE(started());
}

TEST_F(UpdateFormTest, FailedDownloadIsTriedAgainOnTheNextActivation) {
    // late.exe does not exist yet, so the first download fails.
    offer(server.url("/late.exe"));
    km::Prompts::setNextAnswer(Answer::Yes);
    auto window = createWindow();
    expectFailedDownload(*window, "first attempt");
    // The platform's own notice of the first activation starts nothing more.
    settle();
    // A single request so far: the first activation's own notice caused no second attempt.
    EXPECT_EQ(requestsFor("/late.exe"), 1u);
    EXPECT_EQ(history().size(), 2u);

    putSigned("late.exe", markerScript("late"), *publisher);
    QWidget other;
    other.show();
    other.activateWindow();
    // The other window must really hold the focus, so that activating the update window afterwards
    // is a real change of activation.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }));
    window->activateWindow();
    ASSERT_TRUE(waitUntil([] { return km::Application::Terminated(); }));
    // The second activation fetched the installer again and, now that it is signed, started it.
    EXPECT_EQ(requestsFor("/late.exe"), 2u);
    EXPECT_EQ(startedMarker(), "late\n" + folder.path() + "\n");
}

// The window's bar as seen from outside, sampled whenever events run.
class BarSampler {
  public:
    // A zero-interval timer fires on each pass of the event loop, including the passes run while
    // the window downloads.
    BarSampler() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { sample(); });
        timer_.start(0);
    }
    const std::vector<std::pair<int, int>>& samples() const { return samples_; }  // value, maximum

  private:
    void sample() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TfrmUpdate*>(widget) == nullptr) continue;
            if (auto* bar = widget->findChild<QProgressBar*>("ProgressBar1")) {
                const std::pair<int, int> now{bar->value(), bar->maximum()};
                // Only changes are recorded, so each sample is a new value and maximum pair.
                if (samples_.empty() || samples_.back() != now) samples_.push_back(now);
            }
        }
    }
    QTimer timer_;
    std::vector<std::pair<int, int>> samples_;
};

TEST_F(UpdateFormTest, ProgressReachesTheBarWhileEventsKeepRunning) {
    // 3 << 20 is 3,145,728 padding bytes, enough for the bar to be seen at values in between.
    const std::string installer = markerScript("big") + "#" + std::string(3 << 20, 'x') + "\n";
    const int size = static_cast<int>(installer.size());
    putSigned("big.exe", installer, *publisher);
    const struct {
        const char* name;
        std::string path;
        bool sizeKnown;
    } cases[] = {
        {"size known", "/big.exe", true},
        {"size unknown", "/nolength/big.exe", false},
    };
    for (const auto& c : cases) {
        resetPrompts();
        // The marker from the previous case is removed, so startedMarker waits for this case's
        // run.
        std::filesystem::remove(folder.path() + "/started.txt");
        offer(server.url(c.path));
        km::Prompts::setNextAnswer(Answer::Yes);
        // The sampler exists before the window, so it samples while the constructor downloads.
        BarSampler sampler;
        auto window = createWindow();
        EXPECT_TRUE(km::Application::Terminated()) << c.name;
        EXPECT_EQ(startedMarker(), "big\n" + folder.path() + "\n") << c.name;
        const auto& samples = sampler.samples();
        ASSERT_GE(samples.size(), 3u) << c.name << ": the bar was not seen moving";
        bool midway = false;
        for (const auto& [value, maximum] : samples) {
            // Before the first bytes the bar may still show its start or an
            // unknown size; once bytes arrive it shows the transfer's own count.
            if (value == 0) continue;
            // Once bytes arrive, the maximum is the full size when it is known and 0 otherwise.
            EXPECT_EQ(maximum, c.sizeKnown ? size : 0) << c.name << " at " << value;
            midway = midway || (value > 0 && value < size);
        }
        EXPECT_TRUE(midway) << c.name;
        // The last value is the full size, so the bar ends at the whole transfer.
        EXPECT_EQ(samples.back().first, size) << c.name;
    }
}

// Records the activations of a window and whether a download was running.
class ActivationRecorder : public QObject {
  public:
    // One entry per WindowActivate event: whether a download was running at that moment.
    std::vector<bool> downloadingAtActivation;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate)
            downloadingAtActivation.push_back(static_cast<TfrmUpdate*>(object)->isDownloading());
        // Returning false lets the activation reach the window as usual.
        return false;
    }
};

TEST_F(UpdateFormTest, ActivationDuringDownloadStartsNoSecondOne) {
    putSigned("big.exe", markerScript("once") + "#" + std::string(3 << 20, 'x') + "\n", *publisher);
    offer(server.url("/big.exe"));
    km::Prompts::setNextAnswer(Answer::Yes);
    // Once bytes arrive, the user goes to another window and back.
    QWidget other;
    ActivationRecorder recorder;
    bool poked = false;
    QTimer poke;
    // Waits until the window is downloading and its bar has moved, then, only once, installs the
    // recorder and moves the activation away and back.
    QObject::connect(&poke, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* update = qobject_cast<TfrmUpdate*>(widget);
            if (update == nullptr || poked || !update->isDownloading()) continue;
            if (update->findChild<QProgressBar*>("ProgressBar1")->value() == 0) continue;
            poked = true;
            update->installEventFilter(&recorder);
            other.show();
            other.activateWindow();
            update->activateWindow();
        }
    });
    poke.start(0);
    auto window = createWindow();
    ASSERT_TRUE(poked);
    ASSERT_FALSE(recorder.downloadingAtActivation.empty());
    // The last activation seen came while the download was still running.
    EXPECT_TRUE(recorder.downloadingAtActivation.back())
        << "the activation came only after the download";
    // Despite that activation, the installer and its signature were each fetched once.
    EXPECT_EQ(requestsFor("/big.exe"), 1u);
    EXPECT_EQ(requestsFor("/big.exe.sig"), 1u);
    EXPECT_EQ(startedMarker().substr(0, 5), "once\n");
}

}  // namespace

// The application object is made here, before any test runs, and lasts for all of them.
int main(int argc, char** argv) {
    km::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
