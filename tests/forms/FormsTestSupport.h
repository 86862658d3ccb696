#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/Application.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Termination.h"
#include "tests/TempDir.h"

namespace km::test {

// The one application object of a window test program (offscreen).
inline km::Application& formsApplication() {
    static int argc = 1;
    static char name[] = "forms-test";
    static char* argv[] = {name, nullptr};
    static km::Application* app = new km::Application(argc, argv);
    return *app;
}

// A fresh start for each test: no termination request, no prompts, and every
// folder of the program inside a temporary folder.
class FormsTestEnvironment {
  public:
    // `withApplication` false for tests whose code under test makes its own.
    explicit FormsTestEnvironment(bool withApplication = true) {
        if (withApplication) formsApplication();
        km::resetTerminationRequest();
        km::Prompts::clearAnswers();
        km::Prompts::clearHistory();
        for (auto [folder, name] :
             {std::pair{Folders::Folder::Data, "data"}, std::pair{Folders::Folder::Home, "home"},
              std::pair{Folders::Folder::Desktop, "home/Desktop"},
              std::pair{Folders::Folder::Documents, "home"},
              std::pair{Folders::Folder::Temp, "tmp"},
              std::pair{Folders::Folder::Runtime, "run"}}) {
            const std::string path = root_.path() + "/" + name;
            std::filesystem::create_directories(path);
            Folders::setForTesting(folder, path);
        }
    }
    ~FormsTestEnvironment() {
        Folders::resetForTesting();
        km::Prompts::clearAnswers();
        km::resetTerminationRequest();
    }
    std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  private:
    TempDir root_;
};

}  // namespace km::test
