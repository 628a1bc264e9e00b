.pragma library

// Depth-first search through the visual children of an item.
function find(item, pred) {
    if (!item)
        return null
    if (pred(item))
        return item
    var kids = item.children
    if (!kids)
        return null
    for (var i = 0; i < kids.length; ++i) {
        var r = find(kids[i], pred)
        if (r)
            return r
    }
    return null
}

function findAll(item, pred, out) {
    out = out || []
    if (!item)
        return out
    if (pred(item))
        out.push(item)
    var kids = item.children
    if (kids)
        for (var i = 0; i < kids.length; ++i)
            findAll(kids[i], pred, out)
    return out
}

// A widget with an onClickFunction whose text (or tooltip text) is the given one.
function button(item, text) {
    return find(item, function(o) { return o.text === text && typeof o.onClickFunction === "function" })
}

function textItem(item, text) {
    return find(item, function(o) { return o.text === text && o.font !== undefined && o.visible })
}

function rowOf(tree, name) {
    return find(tree, function(o) { return o.refreshChecked !== undefined && o.matches !== undefined
                                            && o.searchLower !== undefined && o.children.length > 0
                                            && find(o, function(t) { return t.text === name }) })
}

function lastCall(recorder, name) { return recorder.last(name) }
