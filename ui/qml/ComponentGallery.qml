import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// Every shared component in its states, for review screenshots and the layout tests. The
// texts are catalog keys, so the gallery shows each language's longest wording.
Rectangle {
    id: gallery

    property string iconPath: ""

    color: AppPalette.background
    implicitWidth: 1440
    implicitHeight: 900

    component Caption: Text {
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
        font.weight: Font.DemiBold
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 28

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 620
            spacing: 12

            Caption { text: "StatusChip" }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                StatusChip { text: "Running · no connection"; icon: "circle.fill"; tone: "green" }
                StatusChip { text: "Needs attention"; icon: "exclamationmark.triangle"; tone: "yellow" }
                StatusChip { text: "Status unavailable"; icon: "xmark.circle"; tone: "red" }
                StatusChip { text: "Recovery required"; icon: "lock.trianglebadge.exclamationmark"; tone: "violet" }
                StatusChip { text: "Launching…"; icon: "play.circle"; tone: "blue" }
                StatusChip { text: "Stopped"; icon: "stop.circle"; tone: "neutral" }
                StatusChip { text: "Stopped"; icon: "stop.circle"; tone: "neutral"; localize: false }
            }

            Caption { text: "MetricPill" }
            Row {
                spacing: 8
                MetricPill { icon: "square.stack.3d.up"; value: Loc.format("count.profiles.many", [12], UiLanguage.code) }
                MetricPill { icon: "play.circle"; value: "3" }
            }

            Caption { text: "InlineMessage" }
            InlineMessage {
                Layout.fillWidth: true
                text: "The managed process group has not stopped and cannot be confirmed."
                tone: "red"
            }
            InlineMessage {
                Layout.fillWidth: true
                text: "Saved runtime evidence must be checked before this profile can launch again."
                tone: "yellow"
            }

            Caption { text: "Banner" }
            Banner {
                Layout.fillWidth: true
                icon: "exclamationmark.triangle.fill"
                title: "Proxy unavailable; application kept open"
                detail: "Profile paths, proxy, process and security options are managed by Morvanta."
                tone: "yellow"
            }

            Caption { text: "CapabilityRow" }
            CapabilityRow { Layout.fillWidth: true; title: "Codex home"; detail: "Pass"; tone: "green" }
            CapabilityRow { Layout.fillWidth: true; title: "Profile is not prepared"; detail: "Status unavailable"; tone: "red" }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 12

            Caption { text: "InspectorField" }
            InspectorField { Layout.fillWidth: true; title: "Codex home"; value: "/home/user/.local/share/Morvanta/Profiles/0f4c/codex-home" }

            Caption { text: "AppIconView · MorvantaMark" }
            Row {
                spacing: 16
                AppIconView { path: ""; size: 40 }
                AppIconView { path: gallery.iconPath; size: 64 }
                MorvantaMark { }
            }

            Caption { text: "PrimaryButton · SecondaryButton" }
            Row {
                spacing: 10
                PrimaryButton { text: Loc.render("Launch", UiLanguage.code) }
                PrimaryButton { text: Loc.format("Creating…", [], UiLanguage.code); busy: true }
                SecondaryButton { text: Loc.render("Retry stop", UiLanguage.code) }
            }

            Caption { text: "AppLanguagePicker" }
            AppLanguagePicker { Layout.fillWidth: true }

            Caption { text: "EmptyState" }
            EmptyState {
                Layout.fillWidth: true
                Layout.preferredHeight: 260
                icon: "square.stack.3d.up"
                title: "Recovery required"
                detail: "No active application run is currently associated with this profile."
                buttonTitle: "Launch"
            }
        }
    }
}
