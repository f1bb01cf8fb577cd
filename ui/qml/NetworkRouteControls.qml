import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// A profile form's network route: the route picker, and below it the chosen route's
// content (the system note; the endpoint columns; the connection picker, add button and
// fallback toggle). The host gives its draft (a ProfileDraft value), the route rule's
// answer, the VLESS branch (AppModel.vlessRoute) and its own variations, and writes each
// requested value to its draft: no control here keeps a value of its own.
ColumnLayout {
    id: controls

    property var draft
    property bool routeValid: true
    property var vless
    property var routeOptions: []
    property var schemeOptions: []
    // The settings sheet names its picker; the wizard's carries none.
    property string pickerIdentifier
    property string addIdentifier
    // The blue note under the endpoint columns (the wizard's).
    property bool showsEndpointNote: true
    property string emptyLibraryText: "Add a named VLESS connection to continue. Your profile draft stays here."
    // The wizard's add button with its capacity caption, and the note under the fallback
    // toggle; the settings sheet shows neither.
    property bool offersConnectionAdd: true
    property bool showsFallbackNote: true

    // field: networkRoute, proxyScheme, proxyHost, proxyPort, proxyConnectionID (null
    // clears it) or allowSystemRouteFallback.
    signal valueRequested(string field, var value)
    signal addConnectionRequested()

    readonly property string route: draft ? draft.networkRoute : "system"

    // After an edit the model refused (a save running), the fields show the draft again.
    function showDraft() {
        hostField.text = Qt.binding(() => controls.draft ? controls.draft.proxyHost : "")
        portField.text = Qt.binding(() => controls.draft ? controls.draft.proxyPort : "")
    }

    spacing: 12

    Text {
        Layout.fillWidth: true
        text: Loc.format("Network route", [], UiLanguage.code)
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.headlineSize
        font.bold: true
    }

    // Segmented: each segment shows the draft's route, so a refused write shows nothing.
    Rectangle {
        objectName: controls.pickerIdentifier
        Layout.fillWidth: true
        implicitHeight: 28
        opacity: enabled ? 1 : 0.5
        radius: 7
        color: AppPalette.field
        border.width: 1
        border.color: AppPalette.border
        Accessible.name: Loc.format("Network route", [], UiLanguage.code)

        RowLayout {
            anchors.fill: parent
            anchors.margins: 2
            spacing: 2

            Repeater {
                model: controls.routeOptions

                delegate: AbstractButton {
                    id: routeSegment
                    Accessible.onPressAction: ControlPresses.press(routeSegment)
                    required property var modelData

                    objectName: controls.pickerIdentifier !== ""
                                ? controls.pickerIdentifier + "." + modelData.value : ""
                    // Segments of one width, whatever their labels.
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.fillHeight: true
                    readonly property bool selected: controls.route === modelData.value
                    onClicked: controls.valueRequested("networkRoute", modelData.value)
                    Accessible.name: segmentLabel.text

                    FocusRing {}

                    contentItem: Text {
                        id: segmentLabel
                        text: modelData.translated ? Loc.render(modelData.label, UiLanguage.code) : modelData.label
                        color: AppPalette.system.primary
                        font.pixelSize: AppPalette.bodySize
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        radius: 5
                        color: parent.selected ? AppPalette.withOpacity(AppPalette.system.white, 0.16) : "transparent"
                    }
                }
            }
        }
    }

    // System route.
    Text {
        visible: controls.route === "system"
        Layout.fillWidth: true
        text: Loc.format("Morvanta will inherit the current network route of this computer.", [], UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
        wrapMode: Text.Wrap
    }

    // Endpoint.
    ColumnLayout {
        visible: controls.route === "proxy"
        Layout.fillWidth: true
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            // A column's own width: a child that fills it would otherwise make it share the row.
            ColumnLayout {
                Layout.fillWidth: false
                Layout.preferredWidth: 125
                spacing: 5
                Text {
                    text: Loc.format("Scheme", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                FormComboBox {
                    id: schemePicker
                    Layout.fillWidth: true
                    textRole: "label"
                    model: controls.schemeOptions
                    value: controls.draft ? controls.draft.proxyScheme : ""
                    valueRole: "value"
                    Accessible.name: Loc.format("Scheme", [], UiLanguage.code)
                    onRequested: wanted => controls.valueRequested("proxyScheme", wanted)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5
                Text {
                    text: Loc.format("Host", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                FormTextField {
                    id: hostField
                    Layout.fillWidth: true
                    placeholderText: "proxy.example.com"
                    text: controls.draft ? controls.draft.proxyHost : ""
                    onTextEdited: controls.valueRequested("proxyHost", text)
                }
            }
            ColumnLayout {
                Layout.fillWidth: false
                Layout.preferredWidth: 82
                spacing: 5
                Text {
                    text: Loc.format("Port", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                FormTextField {
                    id: portField
                    Layout.fillWidth: true
                    placeholderText: Loc.format("Port", [], UiLanguage.code)
                    text: controls.draft ? controls.draft.proxyPort : ""
                    onTextEdited: controls.valueRequested("proxyPort", text)
                }
            }
        }
        InlineMessage {
            visible: !controls.routeValid
            Layout.fillWidth: true
            text: "Enter a valid ASCII hostname or IP address and port 1–65535."
            tone: "red"
        }
        InlineMessage {
            visible: controls.showsEndpointNote
            Layout.fillWidth: true
            text: "Authenticated proxies are not supported yet. Endpoint and application traffic are not checked during creation."
            tone: "blue"
        }
    }

    // VLESS.
    ColumnLayout {
        visible: controls.route === "vless"
        Layout.fillWidth: true
        spacing: 12

        readonly property bool hasConnections: controls.vless ? controls.vless.hasConnections : false

        InlineMessage {
            visible: !parent.hasConnections
            Layout.fillWidth: true
            text: controls.emptyLibraryText
            tone: "yellow"
        }
        FormComboBox {
            id: connectionPicker
            objectName: controls.addIdentifier !== "" ? controls.addIdentifier + ".picker" : ""
            visible: parent.hasConnections
            Layout.fillWidth: true
            model: controls.vless ? controls.vless.options : []
            textRole: "label"
            translatesRole: "translated"
            valueRole: "id"
            value: controls.draft && controls.draft.proxyConnectionID ? controls.draft.proxyConnectionID : ""
            Accessible.name: Loc.format("Proxy connection", [], UiLanguage.code)
            onRequested: wanted => controls.valueRequested("proxyConnectionID", wanted === "" ? null : wanted)
        }
        SecondaryButton {
            objectName: controls.addIdentifier
            visible: controls.offersConnectionAdd
            symbol: "plus"
            enabled: controls.vless ? controls.vless.addEnabled : false
            text: controls.vless ? Loc.render(controls.vless.addLabel, UiLanguage.code) : ""
            onClicked: controls.addConnectionRequested()
        }
        Text {
            visible: controls.offersConnectionAdd && controls.vless ? controls.vless.showsLimitCaption : false
            Layout.fillWidth: true
            text: Loc.format("50 connections saved. Delete an unused connection in Settings to add another.", [],
                             UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        BoundSwitch {
            id: fallback
            visible: parent.hasConnections
            Layout.fillWidth: true
            value: controls.draft ? controls.draft.allowSystemRouteFallback : false
            text: Loc.format("Allow system route when proxy is unavailable (at your own risk)", [], UiLanguage.code)
            onRequested: wanted => controls.valueRequested("allowSystemRouteFallback", wanted)

            contentItem: Text {
                leftPadding: fallback.indicator.width + fallback.spacing
                text: fallback.text
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.bodySize
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }
        }
        InlineMessage {
            visible: parent.hasConnections && controls.showsFallbackNote
            Layout.fillWidth: true
            text: fallback.value
                  ? "If preflight fails, Morvanta can offer an explicit launch using the system route. Your real route may be visible."
                  : "Fail-closed: the application launches only after this VLESS route passes preflight."
            tone: fallback.value ? "yellow" : "blue"
        }
    }
}
