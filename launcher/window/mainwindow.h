#pragma once
// The launcher's main window: the banner, the settings tabs with PLAY, and the setup page.
//
// Every settings control is made by one of the row builders below, which appends a Bind to
// binds: LoadAll runs every load after reading settings.toml, SaveAll every store before
// writing it. The tabs are built in their own sources (mainwindow_*.cpp).

#include <QHostAddress>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "launcher/settings/config.h"

class Banner;
class Decensor;
class KeyButton;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProcess;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class SetupPage;
namespace online {
class Router;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // One settings control's way to and from the document.
    struct Bind {
        std::function<void(const Config&)>
            load;                            // the key's value (or the default) into the control
        std::function<void(Config&)> store;  // the control's value under the key
    };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Starts the game, or shows the setup page when it is not built.
    void Play();
    // "--install": the setup page (a rebuild when the game is built) running with image.
    void InstallFrom(const QString& image);
    // Makes the setup page current, prepared for a first install or a rebuild. Does nothing
    // while the game runs; a page in the middle of a run is shown as it is.
    void ShowSetup(bool rebuild);
    // Reads settings.toml and loads every control from it.
    void LoadAll();
    // Stores every control and writes settings.toml; false (after telling the user) on failure.
    bool SaveAll();

    QString GameExe() const;
    // The Launcher tab's compiler line and game status, and whether PLAY is enabled.
    void RefreshGameStatus();
    void SetStatus(const QString& text);
    // Banner height for a window height: the window's rows beyond 560, between 56 and 300.
    void FitBanner(int window_height);

    // Row builders: a control in form, bound to key. Tab builders call them while the window
    // is built, before the first load.
    QCheckBox* Check(QFormLayout* form, const QString& label, const QString& key, bool fallback,
                     const QString& hint);
    QSpinBox* Percent(QFormLayout* form, const QString& label, const QString& key, int minimum,
                      int maximum, int fallback, const QString& suffix);
    QComboBox* IntChoice(QFormLayout* form, const QString& label, const QString& key,
                         const QList<int>& values, const QList<QString>& labels, int fallback);
    void Hint(QFormLayout* form, const QString& text);
    // Appends a binding made outside the builders above (a string choice, a tab's own row).
    void AddBind(Bind bind) { binds.push_back(std::move(bind)); }

    // The split-screen and online play guide (Multiplayer tab; the Controls tab opens it too).
    void ShowMultiplayerInfoDialog();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void AskRebuild();
    void RestoreDefaults();
    // The running game's end, and its failure to start (mainwindow_play.cpp).
    void GameFinished(int exit_code, int exit_status);
    void GameFailed(int error);
    // PLAY is enabled exactly when the game is built, no game runs and no decensor download.
    void SyncPlay();
    void SaveClicked();
    // Runs every binding's load on document with loading set.
    void LoadBinds(const Config& document);

    // The tab pages; each builder appends its controls' bindings to binds.
    QWidget* BuildGraphics();
    QWidget* BuildEnhancements();
    QWidget* BuildAudio();
    QWidget* BuildControls();
    QWidget* BuildMultiplayer();
    QWidget* BuildMods();
    QWidget* BuildLauncher();

    // Members of the Controls, Multiplayer, Mods and Launcher tabs, in their own sources.
    void LoadPlayer();
    void StorePlayer();
    void RefreshOnlineMode();
    void RefreshMods();
    void RefreshDecensor();
    bool ApplyMods(bool quiet);
    void CloseRouter();
    // Whether the router holds a port mapping that hosting opened.
    bool PortMapped() const;
    bool DecensorDownloading() const;
    bool WaitAMoment(QProgressDialog& dialog);

    // Controls tab (mainwindow_controls.cpp): "playerN" or "playerN.multiplayer" for the
    // player and profile the controls hold.
    QString PlayerPath() const;
    void ResetKeys();
    void CopySinglePlayer();

    Config config;
    std::vector<Bind> binds;  // in the order the tab builders made them
    bool loading = false;     // true while controls are filled from a document
    QTabWidget* tabs = nullptr;
    QStackedWidget* pages = nullptr;
    SetupPage* setup = nullptr;
    QLabel* status = nullptr;
    QPushButton* play_button = nullptr;
    Banner* banner = nullptr;
    QProcess* game = nullptr;  // the running game program, null when none runs

    // Graphics and Audio tabs.
    QComboBox* resolution_box = nullptr;
    QComboBox* aspect_box = nullptr;
    QComboBox* adapter_box = nullptr;
    QComboBox* device_box = nullptr;

    // Multiplayer tab (mainwindow_online.cpp).
    online::Router* router = nullptr;
    QLineEdit* host_address = nullptr;
    QSpinBox* port_spin = nullptr;
    QLabel* online_status = nullptr;
    QWidget* host_panel = nullptr;
    QLabel* host_label = nullptr;
    QLineEdit* code_field = nullptr;
    QPushButton* copy_code_button = nullptr;
    QPushButton* new_code_button = nullptr;
    QCheckBox* protect_box = nullptr;
    QLabel* router_details = nullptr;
    uint32_t room_key = 0;         // 0..0xFFFFF, 0 = no key: "system_link_key"
    QHostAddress public_address;  // null while unknown
    QWidget* join_panel = nullptr;
    QLineEdit* join_code = nullptr;
    QLabel* join_status = nullptr;
    void StartHosting();
    void MakeRoomCode();
    void ShowHostCode(const QHostAddress& address, bool mapped, const QString& detail);
    void RouterOpened(bool ok, const QHostAddress& public_ip, const QString& detail);
    void RouterPublicAddress(const QHostAddress& ip, const QString& error);
    // A router answer that came while the game ran: kept, and acted on once the game has ended,
    // since the launcher writes nothing to settings.toml while the game runs.
    std::function<void()> late_router_answer;
    // Acts on a kept router answer, if any; GameFinished calls it after reading the settings.
    void TakeLateRouterAnswer();
    void ProtectToggled(bool checked);
    void JoinRoom();
    void LocalOnly();

    // Launcher tab (mainwindow_launcher.cpp).
    QLineEdit* game_field = nullptr;
    QLineEdit* mods_field = nullptr;
    QLabel* game_status = nullptr;
    QLabel* compiler_status = nullptr;
    QPushButton* remove_compiler = nullptr;
    QCheckBox* close_on_play = nullptr;
    void RemoveCompilerClicked();
    void ShowLicences();

    // Controls tab.
    QComboBox* player_box = nullptr;
    QRadioButton* single_button = nullptr;
    QRadioButton* multi_button = nullptr;
    int player_index = 0;              // the player whose values the controls hold, 0 to 3
    bool multiplayer_profile = false;  // the controls hold the multiplayer profile
    QCheckBox* keyboard_box = nullptr;
    QCheckBox* mouse_box = nullptr;
    QComboBox* controller_box = nullptr;
    QCheckBox* invert_aim_box = nullptr;
    QCheckBox* vibration_box = nullptr;
    QSpinBox* vibration_spin = nullptr;
    QCheckBox* mouse_look_box = nullptr;
    QSpinBox* sensitivity_x_spin = nullptr;
    QSpinBox* sensitivity_y_spin = nullptr;
    QCheckBox* invert_y_box = nullptr;
    QPushButton* copy_button = nullptr;
    // Per action of keys::kActionList: the "Key" slot, then the "Alternative" slot.
    std::array<std::array<KeyButton*, 2>, 24> key_buttons{};

    // Mods tab and its decensor box (mainwindow_mods.cpp).
    QListWidget* mods_list = nullptr;
    QLabel* mods_summary = nullptr;
    Decensor* decensor = nullptr;
    QCheckBox* decensor_use = nullptr;
    QCheckBox* decensor_auto_check = nullptr;
    QLabel* decensor_status = nullptr;
    QPushButton* decensor_check = nullptr;
    QPushButton* decensor_download = nullptr;
    QPushButton* decensor_cancel = nullptr;
    QProgressBar* decensor_progress = nullptr;
    QString decensor_note;             // the last check or install note, shown last
    bool install_after_check = false;  // the switch asked for the mod before a release was known
    bool syncing = false;              // a mods::Sync runs; a second one must not start inside it
    bool sync_for_play = false;        // the running sync is PLAY's own
    bool play_after_sync = false;      // PLAY was pressed during another sync: it starts after it
    QProgressDialog* lock_wait = nullptr;  // the box of a wait for another launcher, while it waits
    bool listing_mods = false;         // the Mods tab's rows are being listed
    bool list_mods_again = false;      // a refresh was asked for while they were
    void FillMods();
    QWidget* BuildDecensor();
    void SetModEnabled(const QString& name, bool on);
    void ModChecked(QListWidgetItem* item);
    void DecensorSwitched(bool on);
    void DecensorChecked(bool ok, const QString& error);
    void DecensorProgress(const QString& stage, qint64 done, qint64 total);
    void DecensorFinished(bool ok, const QString& message);
    // At start-up, when the box asks for it: checks for a new release of the decensor mod.
    void AutoCheckDecensor();
};
