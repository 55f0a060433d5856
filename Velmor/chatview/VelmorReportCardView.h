#pragma once
// The report waiting for the user's read-back: an excerpt to read and a field to close it in their
// own words. One view per report path, so typed words never carry over to the next report; it
// follows the thread's card for that path (loading, ready, sending, failed). Main thread.

#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velmor {

class VelmorSetupButton;
class VelmorThread;

class VelmorReportCardView : public QWidget {
    Q_OBJECT
public:
    VelmorReportCardView(VelmorThread& thread, std::string path, QWidget* parent = nullptr);

    // Runs of characters that are not white space.
    static int wordCount(const QString& words);

    QLineEdit* field() const { return m_field; }
    VelmorSetupButton* sendButton() const { return m_send; }
    VelmorSetupButton* acceptedButton() const { return m_accepted; }
    QWidget* excerpt() const { return m_excerpt; }
    QWidget* failure() const { return m_failure; }
    QWidget* errorNotice() const { return m_error; }
    void sync();

private:
    void send();

    VelmorThread& m_thread;
    std::string m_path;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_failure = nullptr;
    QWidget* m_excerpt = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_error = nullptr;
    QWidget* m_answer = nullptr;
    VelmorSetupButton* m_accepted = nullptr;
    QLineEdit* m_field = nullptr;
    VelmorSetupButton* m_send = nullptr;
    std::string m_shownFailure, m_shownError;
};

}  // namespace velmor
