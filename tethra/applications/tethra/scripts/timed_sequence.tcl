#: {"name": "Timed sequence",
#:  "description": "Fires every camera a number of times, a fixed time apart.",
#:  "ui": [{"name": "shots", "label": "Shots", "type": "integer", "min": 1, "max": 10000, "value": 5},
#:         {"name": "interval", "label": "Seconds between shots", "type": "integer",
#:          "min": 1, "max": 86400, "value": 10}]}

if {![info exists shots]} {
    set shots 5
}
if {![info exists interval]} {
    set interval 10
}

Tethra EnableMultiMode
Tethra Connect
# Each shot is aimed at a fixed point in time, so the time a shot takes
# does not add up over the sequence.
set start [clock seconds]
for {set shot 0} {$shot < $shots} {incr shot} {
    Tethra WaitUntil [expr {$start + $shot * $interval}]
    if {![Tethra TakePhoto]} {
        error "not every camera took photo [expr {$shot + 1}]"
    }
    puts "Shot [expr {$shot + 1}] of $shots"
}
if {![Tethra DownloadAll]} {
    error "not every photo was downloaded"
}
Tethra DisableMultiMode
