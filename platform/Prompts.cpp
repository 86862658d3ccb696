/*
 * Routes every prompt through ask. Once termination has been requested, ask answers Cancelled.
 * Otherwise it takes the oldest queued test answer, and only when the queue is empty does it show
 * a modal QMessageBox. Every outcome, whether queued, shown or cancelled, is appended to a
 * process-wide history. The queue and the history live in function-local statics, so they carry
 * over between calls and tests until they are cleared.
 */
#include "Prompts.h"

#include <QMessageBox>

#include "Termination.h"

namespace km {

namespace {

// Built on first use; answers are taken from the front, in the order setNextAnswer queued them.
std::deque<Prompts::Answer>& queuedAnswers() {
    static std::deque<Prompts::Answer> answers;
    return answers;
}

std::vector<Prompts::Record>& records() {
    static std::vector<Prompts::Record> list;
    return list;
}

// The box follows the kind: only ApplicationError gets its own title, only Confirmation gets
// Yes/No with Yes as default, and both error kinds get the critical icon.
Prompts::Answer showBox(Prompts::Kind kind, const QString& text, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(kind == Prompts::Kind::ApplicationError ? QStringLiteral("Application Error")
                                                               : QStringLiteral("Keepmere"));
    box.setText(text);
    if (kind == Prompts::Kind::Confirmation) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    if (kind == Prompts::Kind::Error || kind == Prompts::Kind::ApplicationError)
        box.setIcon(QMessageBox::Critical);
    const int result = box.exec();
    // A termination request that arrived while the box was up ends it as
    // cancelled, whatever the event loop handed back.
    if (terminationRequested()) return Prompts::Answer::Cancelled;
    switch (result) {
        case QMessageBox::Yes: return Prompts::Answer::Yes;
        case QMessageBox::No: return Prompts::Answer::No;
        case QMessageBox::Ok: return Prompts::Answer::Ok;
        // Any result not tied to one of these three buttons counts as Cancelled.
        default: return Prompts::Answer::Cancelled;
    }
}

}  // namespace

Prompts::Answer Prompts::ask(Kind kind, const QString& text, QWidget* parent) {
    Answer answer = Answer::Cancelled;
    if (terminationRequested()) {
        answer = Answer::Cancelled;
    } else if (!queuedAnswers().empty()) {
        answer = queuedAnswers().front();
        queuedAnswers().pop_front();
    } else {
        answer = showBox(kind, text, parent);
    }
    // Recorded even when the answer came from the queue or from a termination, so tests see every
    // prompt that was asked.
    records().push_back({kind, text, answer});
    return answer;
}

void Prompts::showMessage(const QString& text, QWidget* parent) { ask(Kind::Message, text, parent); }
void Prompts::showError(const QString& text, QWidget* parent) { ask(Kind::Error, text, parent); }
void Prompts::showApplicationError(const QString& text) {
    ask(Kind::ApplicationError, text, nullptr);
}
bool Prompts::confirm(const QString& text, QWidget* parent) {
    // No and Cancelled both read as false.
    return ask(Kind::Confirmation, text, parent) == Answer::Yes;
}

void Prompts::setNextAnswer(Answer answer) { queuedAnswers().push_back(answer); }
void Prompts::clearAnswers() { queuedAnswers().clear(); }
const std::vector<Prompts::Record>& Prompts::history() { return records(); }
void Prompts::clearHistory() { records().clear(); }

}  // namespace km
