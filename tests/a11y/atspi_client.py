#!/usr/bin/python3
# An assistive-technology client for the system tests, through Debian's
# pyatspi (libatspi), as screen readers see the programs. Each run does one
# command against the application named APP on the accessibility bus of the
# session and prints its result as JSON on one line:
#
#   tree APP                       the application's objects, depth first
#   find APP NAME                  the first object of that name (or "NAME, ...";
#                                  "OUTER > NAME" looks inside OUTER only)
#   set-value APP NAME VALUE       sets the Value interface's current value
#   action APP NAME ACTION         does the named action
#   text APP NAME                  the Text interface's whole text
#   events APP STEP...             listens for focus, state, value and name
#                                  events, does the steps (focus:NAME,
#                                  set-value:NAME:VALUE, action:NAME:ACTION)
#                                  and reports what came within the bound
#
# Exit status 2 when the application or the object is not there.
import json
import os
import sys

import pyatspi
from gi.repository import GLib

# How long `events` listens after its last step, in milliseconds.
EVENT_WAIT_MS = 3000
# How long to look for the application before giving up, in milliseconds.
APP_WAIT_MS = 15000


# An application not to ask (its process id, from ATSPI_CLIENT_SKIP_PID): one
# whose message thread is blocked would hold every question for the D-Bus
# timeout. The process id comes from the bus, not from the application.
SKIP_PID = int(os.environ.get("ATSPI_CLIENT_SKIP_PID", "0"))


def find_app(name):
    waited = 0
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or (SKIP_PID and app.get_process_id() == SKIP_PID):
                continue
            if app.name == name:
                return app
        if waited >= APP_WAIT_MS:
            return None
        GLib.usleep(100 * 1000)
        waited += 100


def states(acc):
    return sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())


def describe(acc):
    item = {"role": acc.getRoleName(), "name": acc.name, "description": acc.description,
            "states": states(acc), "interfaces": sorted(acc.get_interfaces())}
    try:
        value = acc.queryValue()
        item["value"] = value.currentValue
        item["minimum"] = value.minimumValue
        item["maximum"] = value.maximumValue
    except NotImplementedError:
        pass
    try:
        text = acc.queryText()
        item["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    return item


def tree(acc):
    item = describe(acc)
    item["children"] = [tree(acc.getChildAtIndex(i)) for i in range(acc.childCount)]
    return item


def find(acc, name):
    # "OUTER > NAME": NAME inside the first object named OUTER.
    if " > " in name:
        outer, _, inner = name.partition(" > ")
        scope = find(acc, outer)
        return find(scope, inner) if scope is not None else None
    if acc.name == name or (acc.name or "").startswith(name + ", "):
        return acc
    for i in range(acc.childCount):
        found = find(acc.getChildAtIndex(i), name)
        if found is not None:
            return found
    return None


def do_action(acc, wanted):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == wanted:
            return bool(action.doAction(i))
    return False


def step(app, text):
    kind, _, rest = text.partition(":")
    if kind == "focus":
        target = find(app, rest)
        return target is not None and bool(target.queryComponent().grabFocus())
    if kind == "set-value":
        name, _, value = rest.rpartition(":")
        target = find(app, name)
        if target is None:
            return False
        target.queryValue().currentValue = float(value)
        return True
    if kind == "action":
        name, _, wanted = rest.rpartition(":")
        target = find(app, name)
        return target is not None and do_action(target, wanted)
    return False


def events(app, steps):
    seen = []
    results = []

    def heard(event):
        source = event.source
        seen.append({"type": event.type, "source": source.name if source is not None else None,
                     "role": source.getRoleName() if source is not None else None,
                     "detail1": event.detail1,
                     "value": event.any_data if isinstance(event.any_data, (int, float, str)) else None})

    kinds = ["object:state-changed:focused", "object:state-changed:checked", "object:state-changed:enabled",
             "object:state-changed:showing", "object:property-change:accessible-value",
             "object:property-change:accessible-name", "window:activate", "window:deactivate",
             "object:children-changed"]
    for k in kinds:
        pyatspi.Registry.registerEventListener(heard, k)

    def run_steps():
        for s in steps:
            results.append(step(app, s))
        GLib.timeout_add(EVENT_WAIT_MS, lambda: pyatspi.Registry.stop())
        return False

    GLib.idle_add(run_steps)
    pyatspi.Registry.start()
    return {"steps": results, "events": seen}


def main():
    command, app_name = sys.argv[1], sys.argv[2]
    app = find_app(app_name)
    if app is None:
        desktop = pyatspi.Registry.getDesktop(0)
        seen = []
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            pid = a.get_process_id() if a is not None else None
            seen.append({"pid": pid, "name": a.name if a is not None and pid != SKIP_PID else None})
        print(json.dumps({"error": "no application " + app_name, "applications": seen}))
        return 2
    if command == "tree":
        print(json.dumps(tree(app)))
        return 0
    if command == "events":
        print(json.dumps(events(app, sys.argv[3:])))
        return 0
    target = find(app, sys.argv[3])
    if target is None:
        print(json.dumps({"error": "no object " + sys.argv[3]}))
        return 2
    if command == "find":
        print(json.dumps(describe(target)))
    elif command == "set-value":
        target.queryValue().currentValue = float(sys.argv[4])
        print(json.dumps({"value": target.queryValue().currentValue}))
    elif command == "action":
        print(json.dumps({"done": do_action(target, sys.argv[4])}))
    elif command == "text":
        print(json.dumps({"text": target.queryText().getText(0, -1)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
