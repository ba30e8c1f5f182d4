#: {"name": "Exposure bracket",
#:  "description": "Three shots on every camera: under, at and over the exposure compensation set now, which is set again at the end.",
#:  "ui": [{"name": "stride", "label": "Steps between shots", "type": "integer",
#:          "min": 1, "max": 6, "value": 3,
#:          "description": "How many entries of the camera's compensation list lie between two shots."}]}

if {![info exists stride]} {
    set stride 3
}
if {![string is integer -strict $stride] || $stride < 1} {
    error "the stride must be a whole number of at least 1, not \"$stride\""
}

Tethra EnableMultiMode
Tethra Connect
Tethra SetActiveCamera 0
set values [Tethra GetList Exposure]
set current [Tethra Get Exposure]
set middle [lsearch -exact $values $current]
if {$middle < 0} {
    error "the current compensation $current is not in the list $values"
}

set last [expr {[llength $values] - 1}]
foreach offset [list [expr {-$stride}] 0 $stride] {
    set index [expr {min(max($middle + $offset, 0), $last)}]
    set value [lindex $values $index]
    if {![Tethra Set Exposure $value]} {
        error "the cameras did not take the compensation $value"
    }
    if {![Tethra TakePhoto]} {
        error "not every camera took its photo at $value"
    }
    puts "Shot at $value"
}
Tethra Set Exposure $current
if {![Tethra DownloadAll]} {
    error "not every photo was downloaded"
}
Tethra DisableMultiMode
