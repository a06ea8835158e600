// The Multiplayer tab: hosting a room (the router's port mapping, the public address and the
// room code), joining one with its code, and playing on this network only. Its result is three
// keys of settings.toml ("join_ip", "system_link_key", "system_link_port") and "online/protect"
// in launcher.ini.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "launcher/online/online.h"
#include "launcher/settings/ini.h"
#include "launcher/settings/settings_keys.h"
#include "launcher/window/mainwindow.h"
#include "launcher/window/window_rows.h"

namespace {

// Builds the Multiplayer page of MainWindow and drives its three modes: hosting a room, joining
// one by code, and this network only. Hosting asks online::Router to open the UDP port; its Opened
// answer either goes straight to ShowHostCode with a public address or starts AskPublicAddress,
// with the mapping result parked on the router until PublicAddress arrives. A room code packs the
// public address and a key; joining unpacks it into host_address and room_key, which the binds
// save as "join_ip" and "system_link_key". Router answers that arrive while a game runs wait in
// late_router_answer until TakeLateRouterAnswer replays them.
const char* const kProtectKey = "online/protect";
// Router properties that carry the first answer of a hosting attempt to the second one.
const char* const kDetailProperty = "detail";
const char* const kMappedProperty = "mapped";
constexpr int kButtonHeight = 36;
constexpr int kPanelTopMargin = 6;
constexpr double kCodeFontScale = 1.3;

// Bold monospace at 1.3 times the application's point size (10 pt becomes 13 pt), shared by the
// shown code and the join field so the words line up.
QFont CodeFont() {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setPointSizeF(QApplication::font().pointSizeF() * kCodeFontScale);
    font.setWeight(QFont::Bold);
    return font;
}

// The new button is added to row, whose layout reparents it, so the caller only keeps the pointer
// for connecting.
QPushButton* TallButton(QBoxLayout* row, const QString& text) {
    auto* button = new QPushButton(text);
    button->setMinimumHeight(kButtonHeight);
    row->addWidget(button);
    return button;
}

// Writes the panel's vertical layout through layout, which must not be null, and returns the panel
// hidden; a mode button shows it later, and RefreshOnlineMode reads that visibility.
QWidget* Panel(QVBoxLayout** layout) {
    auto* panel = new QWidget;
    *layout = new QVBoxLayout(panel);
    (*layout)->setContentsMargins(0, kPanelTopMargin, 0, 0);
    panel->hide();
    return panel;
}

}  // namespace

QWidget* MainWindow::BuildMultiplayer() {
    // Parented to the window so it lives as long as it; its Opened and PublicAddress signals are
    // connected at the end of this method.
    router = new online::Router(this);

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* play_online = new QGroupBox(tr("Play online"));
    auto* online_layout = new QVBoxLayout(play_online);
    online_layout->addWidget(rows::HintLabel(
        tr("One player hosts a room and shares its 6-word code; the others join with it. Then "
           "everyone picks Multiplayer → Online Play in the game: the host chooses Host, the "
           "others Play. Everyone needs the same version of this launcher. Players on the host's "
           "own network don't need a code: they choose \"This network only\".")));
    auto* buttons = new QHBoxLayout;
    QPushButton* host = TallButton(buttons, tr("Host a room"));
    QPushButton* join_room = TallButton(buttons, tr("Join a room"));
    QPushButton* local = TallButton(buttons, tr("This network only"));
    QPushButton* guide = TallButton(buttons, tr("ℹ️ 4+ Players / LAN Guide…"));
    buttons->addStretch();
    online_layout->addLayout(buttons);
    online_status = new QLabel;
    online_status->setObjectName("online_status");
    online_status->setWordWrap(true);
    online_layout->addWidget(online_status);

    QVBoxLayout* host_layout = nullptr;
    host_panel = Panel(&host_layout);
    host_panel->setObjectName("host_panel");
    host_label = new QLabel;
    host_label->setObjectName("host_label");
    host_label->setWordWrap(true);
    host_label->setTextFormat(Qt::RichText);
    host_layout->addWidget(host_label);
    auto* code_row = new QHBoxLayout;
    code_field = new QLineEdit;
    code_field->setObjectName("code_field");
    // Read-only: the shown code changes only through MakeRoomCode, so it always matches room_key.
    code_field->setReadOnly(true);
    code_field->setFont(CodeFont());
    code_row->addWidget(code_field, 1);
    copy_code_button = new QPushButton(tr("Copy code"));
    code_row->addWidget(copy_code_button);
    new_code_button = new QPushButton(tr("New code"));
    code_row->addWidget(new_code_button);
    host_layout->addLayout(code_row);
    protect_box = new QCheckBox(tr("Protect with a room key (recommended)"));
    protect_box->setObjectName("protect_box");
    // Defaults to protected when launcher.ini has no value yet.
    protect_box->setChecked(ini::Read(kProtectKey, true).toBool());
    host_layout->addWidget(protect_box);
    host_layout->addWidget(rows::HintLabel(
        tr("With the key, only players with this room's code can join from the internet, and a "
           "new code shuts out the old one. Without it, anyone who has your address can join "
           "while you host. A new code or a change here applies from the next game start.")));
    // Hidden until the flat "Router details…" button toggles it; selectable so the local address
    // can be copied into router settings.
    router_details = rows::HintLabel(QString());
    router_details->setObjectName("router_details");
    router_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    router_details->hide();
    host_layout->addWidget(router_details);
    auto* details_row = new QHBoxLayout;
    auto* details = new QPushButton(tr("Router details…"));
    details->setFlat(true);
    details_row->addWidget(details);
    details_row->addStretch();
    host_layout->addLayout(details_row);
    online_layout->addWidget(host_panel);

    QVBoxLayout* join_layout = nullptr;
    join_panel = Panel(&join_layout);
    join_panel->setObjectName("join_panel");
    auto* join_row = new QHBoxLayout;
    join_code = new QLineEdit;
    join_code->setObjectName("join_code");
    join_code->setFont(CodeFont());
    join_code->setPlaceholderText(
        tr("the host's 6 words, e.g. ACORN-BLIMP-CACTUS-DOLPHIN-EASEL-FALCON"));
    join_row->addWidget(join_code, 1);
    auto* paste = new QPushButton(tr("Paste"));
    join_row->addWidget(paste);
    auto* join = new QPushButton(tr("Join"));
    join_row->addWidget(join);
    join_layout->addLayout(join_row);
    join_status = new QLabel;
    join_status->setObjectName("join_status");
    join_status->setWordWrap(true);
    join_layout->addWidget(join_status);
    online_layout->addWidget(join_panel);
    layout->addWidget(play_online);

    QFormLayout* form = nullptr;
    // rows::Group sets form before it is used on the next lines.
    layout->addWidget(rows::Group(tr("Advanced"), &form));
    host_address = new QLineEdit;
    host_address->setObjectName("join_ip");
    host_address->setPlaceholderText(tr("empty to host, or to find games on this network"));
    form->addRow(tr("Host address"), host_address);
    Hint(form, tr("Set by a room code (then hidden). By hand: the host's address and :port, e.g. "
                  "a Tailscale or ZeroTier address, or 127.0.0.1 for another copy on this PC. "
                  "Typing here leaves the room."));
    // Load fills the field from the document; save writes the trimmed text, so stray spaces around
    // an address never reach "join_ip".
    const settings::Key* ip_key = &rows::KeyRow("join_ip");
    AddBind({[this, ip_key](const Config& document) {
                 host_address->setText(settings::ReadStr(document, *ip_key));
             },
             [this](Config& document) {
                 document.SetStr("join_ip", host_address->text().trimmed());
             }});
    const settings::Key* key_key = &rows::KeyRow("system_link_key");
    AddBind({[this, key_key](const Config& document) {
                 // room_key has no widget of its own; this bind loads it and saves it, converting
                 // between the unsigned key and the int the document stores.
                 room_key = uint32_t(settings::ReadInt(document, *key_key));
             },
             [this](Config& document) { document.SetInt("system_link_key", int(room_key)); }});
    port_spin = new QSpinBox;
    port_spin->setObjectName("system_link_port");
    const settings::Key* port_key = &rows::KeyRow("system_link_port");
    // The spin box takes its limits from the key's own min and max, so it can never hold a port
    // the settings refuse.
    port_spin->setRange(port_key->min, port_key->max);
    form->addRow(tr("Port (UDP)"), port_spin);
    Hint(form, tr("3074 as on the console. Every player's game must use the same port."));
    AddBind({[this, port_key](const Config& document) {
                 port_spin->setValue(settings::ReadInt(document, *port_key));
             },
             [this](Config& document) {
                 document.SetInt("system_link_port", port_spin->value());
             }});
    layout->addStretch();

    connect(guide, &QPushButton::clicked, this, &MainWindow::ShowMultiplayerInfoDialog);
    connect(details, &QPushButton::clicked, this,
            [this] { router_details->setVisible(router_details->isHidden()); });
    connect(join, &QPushButton::clicked, this, &MainWindow::JoinRoom);
    connect(join_code, &QLineEdit::returnPressed, this, &MainWindow::JoinRoom);
    // Pasting joins at once: the clipboard text is trimmed, then checked by JoinRoom like a typed
    // code.
    connect(paste, &QPushButton::clicked, this, [this] {
        join_code->setText(QApplication::clipboard()->text(QClipboard::Clipboard).trimmed());
        JoinRoom();
    });
    connect(host, &QPushButton::clicked, this, &MainWindow::StartHosting);
    // Only switches panels; the router mapping, address and key stay as they are until a code is
    // joined or the address is edited.
    connect(join_room, &QPushButton::clicked, this, [this] {
        host_panel->hide();
        join_panel->show();
        join_code->setFocus();
        RefreshOnlineMode();
    });
    connect(local, &QPushButton::clicked, this, &MainWindow::LocalOnly);
    connect(copy_code_button, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(code_field->text(), QClipboard::Clipboard);
        SetStatus(tr("Room code copied."));
    });
    connect(new_code_button, &QPushButton::clicked, this, &MainWindow::MakeRoomCode);
    connect(protect_box, &QCheckBox::toggled, this, &MainWindow::ProtectToggled);
    connect(router, &online::Router::Opened, this, &MainWindow::RouterOpened);
    connect(router, &online::Router::PublicAddress, this, &MainWindow::RouterPublicAddress);
    // A hand-typed address is no room: its key no longer applies.
    connect(host_address, &QLineEdit::textEdited, this, [this] {
        // textEdited fires only for typing, not for setText, so the address JoinRoom writes keeps
        // its key while a hand edit drops it.
        room_key = 0;
        RefreshOnlineMode();
    });
    // textChanged also covers setText and clear, so every address change refreshes the status
    // line.
    connect(host_address, &QLineEdit::textChanged, this, &MainWindow::RefreshOnlineMode);
    return page;
}

void MainWindow::RefreshOnlineMode() {
    // Nothing to update before BuildMultiplayer has created the widgets.
    if (!online_status) return;
    const QString address = host_address->text().trimmed();
    const uint32_t key = room_key;
    // An address that came from a room code is not displayed.
    host_address->setEchoMode(key != 0 && !address.isEmpty() ? QLineEdit::Password
                                                             : QLineEdit::Normal);
    QString text;
    // The order decides the mode: an address means joining (with or without a room key), a key
    // alone means hosting with a key, and with neither the visible host panel tells hosting
    // without a key from this network only. After JoinRoom both are set, so the first branch
    // applies; after a hand edit room_key is 0, so the second applies.
    if (!address.isEmpty() && key != 0) {
        text = tr("<b>Now: joining a room</b> (from its code).");
    } else if (!address.isEmpty()) {
        text = tr("<b>Now: joining %1</b> (typed by hand, no room key).")
                   .arg(address.toHtmlEscaped());
    } else if (key != 0) {
        text = tr("<b>Now: hosting a room</b> with a key: only players with its code join from "
                  "the internet.");
    } else if (host_panel->isVisible()) {
        text = tr("<b>Now: hosting</b> without a room key: anyone with your address can join.");
    } else {
        text = tr("<b>Now: this network only.</b> Games are found on your local network.");
    }
    online_status->setText(text);
}

// Clearing the address makes the next save write an empty "join_ip", and resetting public_address
// makes MakeRoomCode do nothing until the router or the address lookup answers.
void MainWindow::StartHosting() {
    join_panel->hide();
    host_panel->show();
    code_field->clear();
    router_details->clear();
    host_address->clear();  // "join_ip" becomes empty at the next save
    public_address = QHostAddress();
    RefreshOnlineMode();
    host_label->setText(tr("Asking your router to open UDP port %1…").arg(port_spin->value()));
    // The port comes from the spin box, whose range is the key's limits.
    router->Open(uint16_t(port_spin->value()));
}

void MainWindow::RouterOpened(bool ok, const QHostAddress& public_ip, const QString& detail) {
    // While the game runs the answer is stored, replacing any earlier one, and replayed later by
    // TakeLateRouterAnswer.
    if (game) {
        late_router_answer = [this, ok, public_ip, detail] { RouterOpened(ok, public_ip, detail); };
        return;
    }
    // The user left hosting before the router answered: nothing here changes any more, and a
    // mapping made after "This network only" (which hides both panels) is removed again.
    if (host_panel->isHidden()) {
        // Both panels hidden means LocalOnly ran, so the late mapping is closed; a visible join
        // panel leaves it open.
        if (join_panel->isHidden()) router->Close();
        return;
    }
    // The router already gave the public address, so the code is made without a second lookup.
    if (!public_ip.isNull()) {
        ShowHostCode(public_ip, ok, detail);
        return;
    }
    if (ok) {
        host_label->setText(tr("Your router opened UDP port %1 but didn't tell its address.<br>"
                               "Finding your public address…")
                                .arg(port_spin->value()));
    } else {
        host_label->setText(tr("Your router didn't open the port: %1<br>Finding your public "
                               "address…")
                                .arg(detail.toHtmlEscaped()));
    }
    // RouterPublicAddress gets only an address and an error, so the mapping result and its detail
    // ride on the router object until that answer comes.
    router->setProperty(kDetailProperty, detail);
    router->setProperty(kMappedProperty, ok);
    router->AskPublicAddress();
}

void MainWindow::RouterPublicAddress(const QHostAddress& ip, const QString& error) {
    if (game) {
        late_router_answer = [this, ip, error] { RouterPublicAddress(ip, error); };
        return;
    }
    // The user left hosting meanwhile, so the lookup's result is dropped.
    if (host_panel->isHidden()) return;
    if (ip.isNull()) {
        host_label->setText(tr("Couldn't find your public address: %1<br>Players on your own "
                               "network can still join with \"This network only\".")
                                .arg(error.toHtmlEscaped()));
        // With no public address there is no code; public_address stays null from StartHosting, so
        // "New code" and the protect box make none either.
        code_field->clear();
        return;
    }
    ShowHostCode(ip, router->property(kMappedProperty).toBool(),
                 router->property(kDetailProperty).toString());
}

// Sets public_address before MakeRoomCode so the new code and saved key use this address.
void MainWindow::ShowHostCode(const QHostAddress& address, bool mapped, const QString& detail) {
    public_address = address;
    MakeRoomCode();
    const int port = port_spin->value();
    const QHostAddress here = online::LocalAddress();
    // When no local address is found, the details line ends with an empty address after the colon.
    const QString local = here.isNull() ? QString() : here.toString();
    const QString advice =
        tr("Share the code, press Play, then Multiplayer → Online Play → Host. If this PC has a "
           "firewall (ufw or firewalld on Linux, Windows Defender Firewall), allow UDP port %1. "
           "The port closes when the game ends.")
            .arg(port);
    QString result;
    if (mapped) {
        result = tr("✔ Your router opened UDP port %1 for this PC: ready.")
                     .arg(port);
    } else {
        const QString why =
            detail.isEmpty() ? QString() : QStringLiteral(" (") + detail.toHtmlEscaped() + ")";
        // The first arg fills %1 with why, the second fills %2 with the port.
        result = tr("✘ Your router didn't open the port%1. Forward <b>UDP port %2</b> to this PC "
                    "in your router's settings (Router details below), or players from the "
                    "internet can't reach you.")
                     .arg(why)
                     .arg(port);
    }
    host_label->setText(result + "<br>" + advice);
    router_details->setText(
        tr("Forward UDP port %1 to this PC's address on your network: %2").arg(port).arg(local));
}

void MainWindow::MakeRoomCode() {
    // Without a public address no code can be encoded, so "New code" before a router answer does
    // nothing.
    if (public_address.isNull()) return;
    // An unchecked box makes key 0, which the code carries and RefreshOnlineMode reads as hosting
    // without a key.
    room_key = protect_box->isChecked() ? online::NewKey() : 0;
    code_field->setText(online::Encode(online::Code{public_address, room_key, true}));
    // Saved at once: the new key shuts out holders of an older code from the next game start.
    if (SaveAll()) RefreshOnlineMode();
}

void MainWindow::ProtectToggled(bool checked) {
    // The preference is written at once; if a code is already shown, a new one is made so it
    // matches the box.
    ini::Write(kProtectKey, checked);
    if (!public_address.isNull()) MakeRoomCode();
}

void MainWindow::JoinRoom() {
    const online::Code code = online::Decode(join_code->text());
    // An invalid code changes nothing but the join status line.
    if (!code.valid) {
        join_status->setText(tr("✘ That isn't a room code. Check all 6 words were copied."));
        return;
    }
    // The code carries no port: every player uses the same "Port (UDP)".
    host_address->setText(code.address.toString() + ":" + QString::number(port_spin->value()));
    room_key = code.key;
    // The success message appears only when the save succeeds; the status line is refreshed either
    // way.
    if (SaveAll()) {
        join_status->setText(tr("✓ Room code verified: ready to connect. Press Play, then "
                                "Multiplayer → Online Play → Play, and pick the host's match."));
    }
    RefreshOnlineMode();
}

void MainWindow::LocalOnly() {
    // Closes any mapping and clears the address and key; clearing triggers a refresh while the
    // host panel may still be visible, so the refresh after hiding both panels is the one that
    // shows "this network only".
    router->Close();
    host_address->clear();
    room_key = 0;
    host_panel->hide();
    join_panel->hide();
    if (SaveAll()) RefreshOnlineMode();
}

void MainWindow::CloseRouter() {
    // A room whose answer came while the game ran has its code shown only now: its mapping stays
    // for the next game, as a mapping answered before PLAY stays for that one.
    if (!late_router_answer) router->Close();
}

void MainWindow::TakeLateRouterAnswer() {
    if (!late_router_answer) return;
    // The stored answer is moved out and cleared before it runs, so an answer that stores itself
    // again while a game still runs is not wiped.
    const std::function<void()> answer = std::move(late_router_answer);
    late_router_answer = nullptr;
    answer();
}

// False before BuildMultiplayer has created the router.
bool MainWindow::PortMapped() const { return router && router->Mapped(); }

void MainWindow::ShowMultiplayerInfoDialog() {
    QMessageBox box(QMessageBox::Information, tr("Split-Screen & LAN / Online Multiplayer Info"),
                    tr("<h3 style='margin-bottom: 6px;'>Split-Screen &amp; LAN / Online "
                       "Multiplayer</h3><p><b>Important Note on Player Limits:</b><br>In "
                       "<i>Varrow: Live &amp; Rewound</i>, local split-screen on one device "
                       "supports a <b>maximum of 2 players</b> (in Tinheads mode).</p><p>It is "
                       "actually <b>2v2 on a LAN / Online</b> across separate PCs/instances, not "
                       "4-player split-screen on one device. The 4 controller profiles in "
                       "settings exist because the original Xbox hardware had 4 controller "
                       "ports, but the game engine natively caps local couch play to 2 "
                       "players.</p><hr><h3 style='margin-bottom: 6px;'>How to Play With 4+ "
                       "Players (Online Play / LAN)</h3><p>If you have 3 or 4 players wanting to "
                       "play together, you must use <b>Online Play</b> (the re-engineered System "
                       "Link network play) across separate PCs/instances:</p><ol "
                       "style='margin-left: -15px; line-height: 1.5;'><li>In the launcher, go to "
                       "the <b>Multiplayer</b> tab.</li><li>One PC clicks <b>Host a room</b> "
                       "(generating a 6-word room code, or click <b>This network only</b> if "
                       "everyone is on the same local network).</li><li>Other players click "
                       "<b>Join a room</b> and enter the code.</li><li>Launch the game and go to "
                       "<b>Multiplayer &rarr; Online Play</b> in-game:<ul><li>Host chooses "
                       "<b>Host</b>.</li><li>Other players choose "
                       "<b>Play</b>.</li></ul></li></ol>"),
                    QMessageBox::Ok, this);
    // Rich text so the headings and lists render; exec blocks until the dialog is closed.
    box.setTextFormat(Qt::RichText);
    box.exec();
}
