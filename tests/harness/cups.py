"""A private cupsd for tests and benchmarks: its own configuration, spool and logs under a
directory, listening on one TCP port of the namespace it is started in."""
import os
import subprocess

CUPSD_CONF = """Listen {address}:{port}
LogLevel {level}
Browsing No
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
"""

FILES_CONF = """ServerRoot {root}/etc
RequestRoot {root}/spool
TempDir {root}/tmp
CacheDir {root}/cache
StateDir {root}/state
ErrorLog {root}/error_log
AccessLog {root}/access_log
PageLog {root}/page_log
Printcap {root}/printcap
ServerBin {server_bin}
DataDir /usr/share/cups
SystemGroup root
Sandboxing Relaxed
FileDevice Yes
"""

ADD_QUEUE = """{{
	NAME "Add the raw queue (lpadmin -p {name} -E -v {device} -m raw)"
	OPERATION CUPS-Add-Modify-Printer
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR name requesting-user-name root
	ATTR name ppd-name raw
	GROUP printer-attributes-tag
	ATTR uri device-uri {device}
	ATTR enum printer-state 3
	ATTR boolean printer-is-accepting-jobs true
	STATUS successful-ok
}}
"""


def prepare(root, port, address="127.0.0.1", level="warn", server_bin="/usr/lib/cups"):
    """Writes cupsd's configuration and makes its folders under root."""
    # The backends run as user lp and read the spooled files.
    os.chmod(os.path.dirname(root), 0o755)
    for d in ("etc", "spool", "tmp", "cache", "state"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    os.chmod(os.path.join(root, "spool"), 0o777)
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    with open(os.path.join(root, "etc", "cupsd.conf"), "w") as f:
        f.write(CUPSD_CONF.format(address=address, port=port, level=level))
    with open(os.path.join(root, "etc", "cups-files.conf"), "w") as f:
        f.write(FILES_CONF.format(root=root, server_bin=server_bin))


def start(netns_name, root, port, address="127.0.0.1", level="warn"):
    """Starts cupsd in the namespace; the caller terminates the process it returns."""
    prepare(root, port, address, level)
    return subprocess.Popen(["ip", "netns", "exec", netns_name, "/usr/sbin/cupsd", "-f",
                             "-c", os.path.join(root, "etc", "cupsd.conf"),
                             "-s", os.path.join(root, "etc", "cups-files.conf")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add_queue_test(path, name, device):
    """Writes the ipptool file that adds a raw queue with the device URI."""
    with open(path, "w") as f:
        f.write(ADD_QUEUE.format(name=name, device=device))
    return path


# Debian's cups package (the dnssd backend, cups-deviced), unpacked by scripts/setup.sh.
CUPS_SERVER = "/opt/cups-server/usr/lib/cups"


def dnssd_available():
    return os.access(os.path.join(CUPS_SERVER, "backend-available", "dnssd"), os.X_OK) and \
        os.access(os.path.join(CUPS_SERVER, "daemon", "cups-deviced"), os.X_OK)


def dnssd_server_bin(root):
    """A ServerBin under root: the installed backends, filters and helpers with the unpacked
    backends (dnssd and the socket backend it hands raw services to) and cups-deviced beside
    them; returns its path for prepare()."""
    bin_dir = os.path.join(root, "serverbin")
    for sub, unpacked in (("backend", "backend-available"), ("daemon", "daemon")):
        os.makedirs(os.path.join(bin_dir, sub), exist_ok=True)
        for folder in (os.path.join("/usr/lib/cups", sub), os.path.join(CUPS_SERVER, unpacked)):
            for name in os.listdir(folder):
                link = os.path.join(bin_dir, sub, name)
                if not os.path.lexists(link):
                    os.symlink(os.path.join(folder, name), link)
    for name in os.listdir("/usr/lib/cups"):
        if name not in ("backend", "daemon"):
            os.symlink(os.path.join("/usr/lib/cups", name), os.path.join(bin_dir, name))
    for d in (root, bin_dir, os.path.join(bin_dir, "backend"), os.path.join(bin_dir, "daemon")):
        os.chmod(d, 0o755)
    return bin_dir
