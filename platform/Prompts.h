#pragma once

#include <QString>
#include <deque>
#include <vector>

class QWidget;

namespace km {

// Every question and message the program puts to a person goes through here,
// so that tests can answer in advance instead of blocking on a dialog.
class Prompts {
public:
    enum class Kind { Message, Error, Confirmation, ApplicationError };
    enum class Answer { Ok, Yes, No, Cancelled };

    struct Record {
        Kind kind;
        QString text;
        Answer answer;
    };

    // A simple message box: title "Keepmere", the text, one OK button.
    static void showMessage(const QString& text, QWidget* parent = nullptr);
    // The error report: like showMessage, with the error icon.
    static void showError(const QString& text, QWidget* parent = nullptr);
    // The box for an error that ended start-up: title "Application Error",
    // the error icon, OK.
    static void showApplicationError(const QString& text);
    // A Yes/No question; true only for Yes.
    static bool confirm(const QString& text, QWidget* parent = nullptr);

    // Test hooks: while answers are queued, prompts are recorded and answered
    // from the queue without showing anything.
    static void setNextAnswer(Answer answer);
    static void clearAnswers();
    static const std::vector<Record>& history();
    static void clearHistory();

private:
    static Answer ask(Kind kind, const QString& text, QWidget* parent);
};

}  // namespace km
