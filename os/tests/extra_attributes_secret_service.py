#!/usr/bin/python3
# A small Secret Service for the vault tests, on the session bus it is given
# (DBUS_SESSION_BUS_ADDRESS). It behaves like the password managers whose
# service adds attributes of its own to every item: besides those a client
# gives, each item carries Title, UserName, URL, Notes, Uuid and Path. One
# unlocked collection, the default; plain sessions only; no prompts.
# Ends when its bus goes away or on SIGTERM.
import itertools
import signal
import time
import uuid

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROPS = "org.freedesktop.DBus.Properties"
BASE = "/org/freedesktop/secrets"
COLLECTION_PATH = BASE + "/collection/login"
NO_PROMPT = dbus.ObjectPath("/")


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class NoSuchObject(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


class Props(dbus.service.Object):
    """An object whose properties are a dict per interface."""

    def props(self, interface):
        return {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props(interface)

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        if interface == ITEM and name == "Label":
            self.label = str(value)


class Item(Props):
    def __init__(self, bus, path, store, attributes, label, secret, content_type):
        super().__init__(bus, path)
        self.path = path
        self.store = store
        self.attributes = dict(attributes)
        # What the password manager adds to every entry.
        self.attributes.update({
            "Title": label, "UserName": self.attributes.get("username", ""), "URL": "", "Notes": "",
            "Uuid": uuid.uuid4().hex, "Path": "Root/" + label,
        })
        self.label = label
        self.secret = bytes(secret)
        self.content_type = content_type
        self.created = self.modified = int(time.time())

    def props(self, interface):
        if interface != ITEM:
            return {}
        return {
            "Locked": dbus.Boolean(False),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Type": dbus.String(self.attributes.get("xdg:schema", "")),
            "Created": dbus.UInt64(self.created),
            "Modified": dbus.UInt64(self.modified),
        }

    def secret_struct(self, session):
        return (dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret),
                dbus.String(self.content_type))

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        self.store.remove(self)
        return NO_PROMPT

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return self.secret_struct(session)

    @dbus.service.method(ITEM, in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        self.secret = bytes(secret[2])
        self.content_type = str(secret[3])
        self.modified = int(time.time())


class Collection(Props):
    def __init__(self, bus, store, path):
        super().__init__(bus, path)
        self.bus = bus
        self.store = store

    def props(self, interface):
        if interface != COLLECTION:
            return {}
        return {
            "Items": dbus.Array([i.path for i in self.store.items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(False),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array([i.path for i in self.store.matching(attributes)], signature="o")

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = {str(k): str(v) for k, v in properties.get(ITEM + ".Attributes", {}).items()}
        label = str(properties.get(ITEM + ".Label", ""))
        if replace:
            for item in self.store.matching(attributes):
                item.secret = bytes(secret[2])
                item.content_type = str(secret[3])
                item.label = label
                item.modified = int(time.time())
                return item.path, NO_PROMPT
        item = self.store.add(attributes, label, secret[2], str(secret[3]))
        return item.path, NO_PROMPT

    @dbus.service.method(COLLECTION, in_signature="", out_signature="o")
    def Delete(self):
        return NO_PROMPT


class Store:
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.numbers = itertools.count(1)

    def add(self, attributes, label, secret, content_type):
        path = dbus.ObjectPath("%s/%d" % (COLLECTION_PATH, next(self.numbers)))
        item = Item(self.bus, path, self, attributes, label, secret, content_type)
        self.items.append(item)
        return item

    def remove(self, item):
        if item in self.items:
            self.items.remove(item)
            item.remove_from_connection()

    def matching(self, attributes):
        return [i for i in self.items if all(i.attributes.get(str(k)) == str(v) for k, v in attributes.items())]

    def find(self, path):
        for i in self.items:
            if i.path == path:
                return i
        raise NoSuchObject(path)


class Session(dbus.service.Object):
    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Service(Props):
    def __init__(self, bus, store):
        super().__init__(bus, BASE)
        self.bus = bus
        self.store = store
        self.sessions = itertools.count(1)

    def props(self, interface):
        if interface != SERVICE:
            return {}
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise NotSupported("only plain sessions here")
        path = dbus.ObjectPath("%s/session/%d" % (BASE, next(self.sessions)))
        Session(self.bus, path)
        return dbus.String("", variant_level=1), path

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        return dbus.Array([i.path for i in self.store.matching(attributes)], signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return dbus.Array(objects, signature="o"), NO_PROMPT

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Lock(self, _objects):
        return dbus.Array([], signature="o"), NO_PROMPT

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = dbus.Dictionary({}, signature="o(oayays)")
        for path in items:
            out[path] = self.store.find(path).secret_struct(session)
        return out

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")

    @dbus.service.method(SERVICE, in_signature="so", out_signature="")
    def SetAlias(self, _name, _collection):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    store = Store(bus)
    Service(bus, store)
    # The default collection, also under the alias path clients may use.
    Collection(bus, store, COLLECTION_PATH)
    Collection(bus, store, BASE + "/aliases/default")
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _c: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    # Claimed last: once the name has an owner, every object is there.
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
