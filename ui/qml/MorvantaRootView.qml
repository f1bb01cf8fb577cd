import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The main window's content: the sidebar, a divider and the page of the model's section,
// the update banner above them, the reset notice floating at the top-right corner, and the
// three sheets and four alerts of the model's fields. It keeps no state: every page,
// highlight and presentation follows the model's fields.
Rectangle {
    id: root

    color: AppPalette.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The top inset: the update banner while an update is offered.
        AppUpdateBanner {
            Layout.fillWidth: true
        }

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
            // afresh whenever another page is named. Pages paint no background of their
            // own, so every page stands on the root's.
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                source: Qt.resolvedUrl(AppModel.rootPage.page + ".qml")
            }
        }
    }

    // Over everything else, the update banner included.
    Loader {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        width: 360
        active: AppModel.usageResetNotice !== null

        // The banner's material is translucent: an opaque card beneath keeps the update
        // banner's buttons from showing through.
        sourceComponent: Rectangle {
            implicitHeight: notice.implicitHeight
            radius: 12
            color: AppPalette.card

            UsageResetBanner {
                id: notice
                width: parent.width
                title: AppModel.usageResetNotice ? AppModel.usageResetNotice.title : ""
                message: AppModel.usageResetNotice ? AppModel.usageResetNotice.messages[UiLanguage.code] : ""
                onDismissed: AppModel.dismissUsageResetNotice()
            }
        }
    }

    RootSheetHost {
        objectName: "sheet.newProfile"
        sheet: "newProfile"
        minimumWidth: 960
        minimumHeight: 680
    }
    RootSheetHost {
        objectName: "sheet.profileDeletion"
        sheet: "profileDeletion"
        fixedWidth: 520
    }
    RootSheetHost {
        objectName: "sheet.profileSettings"
        sheet: "profileSettings"
        minimumWidth: 720
        minimumHeight: 640
    }

    RootAlertDialog {
        objectName: "alert.actionFailed"
        alert: "actionFailed"
    }
    RootAlertDialog {
        objectName: "alert.proxyUnavailable"
        alert: "proxyUnavailable"
    }
    RootAlertDialog {
        objectName: "alert.proxyIncident"
        alert: "proxyIncident"
    }
    RootAlertDialog {
        objectName: "alert.profilesRunning"
        alert: "profilesRunning"
    }
}
