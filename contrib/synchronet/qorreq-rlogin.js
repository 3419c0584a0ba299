// QOR Wishboard on a door server, for Synchronet: sends the caller there by rlogin.
// Copy to Synchronet's mods directory; in SCFG, External Programs, Online Programs:
//   Command Line  ?qorreq-rlogin.js doors.example.net:513
//   Multiple Concurrent Users  Yes
// The door server's secret (the first line of its --rlogin-secret file) goes in
// ctrl/qorreq-rlogin.secret. It goes as the first name, the caller's alias as the
// second, as the server's default --rlogin (second) expects.
load("sbbsdefs.js");

var address = argv[0] || "localhost:513";
var secret = "";
var f = new File(system.ctrl_dir + "qorreq-rlogin.secret");
if (f.open("r")) {
    secret = (f.readln() || "").replace(/\r$/, "");
    f.close();
}
if (!secret) {
    alert("QOR Wishboard: " + f.name + " holds no secret");
    exit(1);
}
console.clear();
if (!bbs.rlogin_gate(address, secret, user.alias, console.terminal))
    alert("QOR Wishboard: could not connect to " + address);
console.clear();
