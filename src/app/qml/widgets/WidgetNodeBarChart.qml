import QtQuick 2.12
import QtCharts 2.2

// Bar chart of the statistics tab.
Item {
    id: root
    property string title: ""
    property string seriesLabel: ""
    property bool showHoveredLabel: false
    property string hoverFormat: "${x}: ${y}"
    property alias chart: chartView
    property alias categoryAxis: categoryAxis
    property alias valueAxis: valueAxis
    property alias hoverText: hoverLabel.text

    function setData(categories, data, maxValue) {
        console.log("function setData(categories, data, maxValue) started!")
        var labels = []
        for (var i = 0; i < categories.length; ++i) {
            var text = String(categories[i])
            var at = text.indexOf("==")
            labels.push(at !== -1 ? text.substring(at + 2) : text)
        }
        series.clear()
        categoryAxis.categories = labels
        // An axis emptied of its categories still draws the last labels.
        categoryAxis.labelsVisible = labels.length > 0
        var values = []
        for (var j = 0; j < data.length; ++j)
            values.push(Number(data[j]))
        // An empty bar set keeps the last labels and scale on the axes; no data draws an empty chart.
        if (values.length > 0)
            series.append(root.seriesLabel, values)
        valueAxis.max = maxValue > 0 ? maxValue : 100
        series.axisX = categoryAxis
        series.axisY = valueAxis
        valueAxis.applyNiceNumbers()
        console.log("function setData(categories, data, maxValue) finished!")
    }

    ChartView {
        id: chartView
        x: -12
        y: -25
        width: root.width + 20
        height: root.height + 50
        theme: ChartView.ChartThemeDark
        antialiasing: true
        legend.visible: false
        title: root.title
        backgroundColor: "transparent"

        ValueAxis {
            id: valueAxis
            min: 0
            max: 100
            Component.onCompleted: applyNiceNumbers()
        }
        BarCategoryAxis {
            id: categoryAxis
        }
        StackedBarSeries {
            id: series
            axisX: categoryAxis
            axisY: valueAxis
            onHovered: {
                if (!root.showHoveredLabel)
                    return
                if (!status)
                    return
                var category = index >= 0 && index < categoryAxis.categories.length ? categoryAxis.categories[index] : ""
                hoverLabel.text = root.hoverFormat.replace("${x}", category).replace("${y}", barset.at(index))
            }
        }
    }

    Text {
        id: hoverLabel
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.rightMargin: 4
        width: parent.width / 2
        color: "white"
        font.family: "monospaced,Courier New"
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
    }
}
