import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// Step 3 of the new-profile wizard: what a profile's isolation covers, and its network
// route. Every control writes the wizard draft through its update rule; the connection
// editor opens over the wizard to add a connection that this draft then selects.
ColumnLayout {
    id: step

    readonly property var draft: AppModel.draft
    readonly property var form: AppModel.draftForm
    // The open connection editor's item (ProxyConnectionEditor): null while closed.
    property var connectionEditor: null

    objectName: "wizard.step.isolation"
    spacing: 18

    StepTitle {
        Layout.fillWidth: true
        title: AppModel.wizardStepTitles[2].title
        detail: AppModel.wizardStepTitles[2].detail
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: capabilities.implicitHeight
        radius: 10
        color: AppPalette.field

        ColumnLayout {
            id: capabilities
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            Repeater {
                model: AppModel.isolationCapabilities
                delegate: CapabilityRow {
                    required property var modelData
                    Layout.fillWidth: true
                    title: modelData.title
                    detail: modelData.detail
                    tone: modelData.tone
                }
            }
        }
    }

    NetworkRouteControls {
        Layout.fillWidth: true
        draft: step.draft
        routeValid: step.form.routeValid
        vless: AppModel.vlessRoute
        routeOptions: AppModel.networkRouteOptions
        schemeOptions: AppModel.proxySchemeOptions
        addIdentifier: "wizard.proxy.add"
        onValueRequested: (field, value) => AppModel.setDraftValue("draft", field, value)
        onAddConnectionRequested: {
            step.connectionEditor = AppModel.newProxyConnectionEditor("", "", step.draft ? step.draft.id : null)
        }
    }

    InlineMessage {
        Layout.fillWidth: true
        text: "All profile instances run under the same user account. Profile isolation is not full system isolation."
        tone: "yellow"
    }

    Item { Layout.fillHeight: true }

    ProxyConnectionEditorSheet {
        item: step.connectionEditor
        onCloseRequested: step.connectionEditor = null
    }
}
