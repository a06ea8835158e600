"""mods_sync_tool --serve from Python: one running tool that syncs on request, so that a test's
many plain syncs do not each pay for a process start (most of a small sync's time under the
sanitizers). Syncs that are killed or traced still run as processes of their own."""
import json
import subprocess
import tempfile


class SyncServer:
    def __init__(self, tool, env):
        self._errors = tempfile.TemporaryFile()
        self._process = subprocess.Popen([tool, "--serve"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=self._errors, env=env,
                                         text=True, bufsize=1)

    def send(self, assets, mods, names):
        """Starts a sync without waiting for it."""
        self._process.stdin.write(json.dumps([assets, mods] + list(names)) + "\n")
        self._process.stdin.flush()

    def receive(self):
        """The result of the sync sent first and not yet received, as (result, ""); (None, the
        tool's stderr) when the tool ended instead of answering."""
        line = self._process.stdout.readline()
        if line:
            return json.loads(line), ""
        self._process.wait()
        return None, f"the serving tool ended with status {self._process.returncode}: " \
                     f"{self.errors()}"

    def sync(self, assets, mods, names):
        self.send(assets, mods, names)
        return self.receive()

    def try_sync(self, assets, mods, names):
        """One try at the assets folder's lock: ({"busy": True}, "") while another holds it,
        else the sync's result."""
        self._process.stdin.write(json.dumps(["--try", assets, mods] + list(names)) + "\n")
        self._process.stdin.flush()
        return self.receive()

    def alive(self):
        return self._process.poll() is None

    def errors(self):
        self._errors.seek(0)
        return self._errors.read().decode(errors="replace")

    def close(self):
        """Ends the tool; its exit status, which is 0 when every request was served."""
        self._process.stdin.close()
        status = self._process.wait()
        self._process.stdout.close()
        self._errors.close()
        return status
