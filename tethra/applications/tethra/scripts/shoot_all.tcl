#: {"name": "Shoot all",
#:  "description": "Fires every camera together and waits until every photo is downloaded."}

Tethra EnableMultiMode
Tethra Connect
if {![Tethra TakePhoto]} {
    error "not every camera took its photo"
}
if {![Tethra DownloadAll]} {
    error "not every photo was downloaded"
}
puts "Photos downloaded: [Tethra GetNumPhotos]"
Tethra DisableMultiMode
