#pragma once
// The setup page: installs the game from the user's disc image, or rebuilds it from the files
// already extracted, by running the setup tool and showing its progress.

#include <QProcess>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <thread>

#include "launcher/setup/page/setup_checks.h"
#include "launcher/setup/page/setup_progress.h"
#include "launcher/setup/page/setup_worker.h"
#include "launcher/setup/folders/work_folder.h"

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class SetupPage : public QWidget {
    Q_OBJECT

public:
    explicit SetupPage(QWidget* parent = nullptr);
    // Cancels a run still under way and waits for its worker, so no thread outlives the page.
    ~SetupPage() override;

    // Sets the page up for a first install or a rebuild; called each time the page is shown.
    void Prepare(bool rebuild);
    // Re-derives every widget's state from the field, the files and the run.
    void Refresh();
    // Puts image into the field and starts a run with it ("--install").
    void StartWith(const QString& image);
    // Whether the extracted files hold a default.xbe of a supported release.
    bool AssetsReady() const;
    // Whether a run is under way (from its start until it ends, cancelled or not).
    bool Busy() const { return busy; }

    // Status reports of a run: a percent below 0 shows a busy indicator.
    void Step(const QString& text, int percent);
    void Log(const QString& line);

Q_SIGNALS:
    void Done();
    void Back();

public Q_SLOTS:
    void Start();

private:
    void BuildLayout();
    void ChooseImage();
    void ToggleDetails(bool shown);
    void CancelRun();
    QString FieldImage() const;

    void PrepareCompiler(const std::function<void()>& then);
    void CheckDownloadSite(const std::function<void()>& then);
    void Extract(const QString& image);
    void FinishExtract();
    void RunSetup();
    void SetupOutput();
    void SetupEnded(int code, QProcess::ExitStatus status);
    void HandleLines(const QList<setup::OutputLine>& lines);
    // Lists what the run put into the work folder as the launcher's (once per run).
    void RecordWork();
    void Finish(bool ok, const QString& message);

    QLabel* title = nullptr;
    QLabel* intro = nullptr;
    QLineEdit* image_field = nullptr;
    QPushButton* choose_button = nullptr;
    QLabel* info = nullptr;
    QLabel* downloads = nullptr;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QToolButton* details = nullptr;
    QPlainTextEdit* log_view = nullptr;
    QPushButton* install_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* back_button = nullptr;

    QProcess* process = nullptr;
    setup::LineSplitter output;  // bytes of the tool that do not yet end a line
    setup::Run run;              // the cancel flag and the workers' results of the current run
    bool busy = false;
    bool rebuild = false;

    std::thread worker;  // the extraction or unpacking thread, while one runs
    QNetworkAccessManager* network = nullptr;
    QNetworkReply* reachability = nullptr;
    bool shipped_compiler = false;  // the run passed the shipped compiler to the tool
    // The work folder's contents when the run started: what the run adds is recorded as the
    // launcher's when it ends.
    std::optional<install::WorkEntries> work_before;

    setup::DiscCheckCache disc_checks;
    mutable setup::XbeCheckCache xbe_checks;
};
