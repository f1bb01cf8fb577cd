import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The main window's content: the sidebar, a divider and the page of the model's section.
// It keeps no state: every page, highlight and presentation follows the model's fields.
Rectangle {
    id: root

    color: AppPalette.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            SidebarView {
                Layout.fillHeight: true
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: AppPalette.border
            }
            // The section's page, as app/presentation/RootPresentation.cpp names it; built
            // afresh whenever another page is named.
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                source: Qt.resolvedUrl(AppModel.rootPage.page + ".qml")
            }
        }
    }
}
