import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// What a secondary or blocked process shows: a symbol, a title, a message and "Quit".
Rectangle {
    id: view

    property string title
    property string message
    property string symbol
    signal quitRequested()

    implicitWidth: 560
    implicitHeight: 320
    color: AppPalette.system.windowBackground

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 440)
        spacing: 18

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: view.symbol
            size: 42
            color: AppPalette.system.blue
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 440
            text: Loc.render(view.title, UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.title2Size
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "startup.message"
            Layout.fillWidth: true
            Layout.maximumWidth: 440
            text: Loc.render(view.message, UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        SecondaryButton {
            objectName: "startup.quit"
            Layout.alignment: Qt.AlignHCenter
            text: Loc.format("Quit", [], UiLanguage.code)
            onClicked: view.quitRequested()
        }
    }
}
