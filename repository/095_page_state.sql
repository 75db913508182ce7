-- Per-session state of a page's regions, and its clearing ("clear" tokens of a page
-- address: RP resets positions, CR clears the regions).

create table if not exists cmp.t_saved_reports (
    id              uuid primary key default gen_random_uuid(),
    id_session      bigint references app.t_sessions (id) on delete cascade,
    id_region       uuid,
    id_page         uuid,
    app_user        text,
    report_name     text,
    report_seq      integer,
    is_private      boolean,
    is_default      boolean,
    sort_column     text,
    sort_order      text,
    pagination_row  integer,
    id_base         uuid,
    report_columns  text[],
    last_updated_by text,
    last_updated_on timestamp
);

create index if not exists t_saved_reports_session on cmp.t_saved_reports (id_session, id_page);

-- The session's working state of every region of the page: table positions and sort
-- orders, and its working copies of report templates.
create or replace procedure page.p_clear_regions(p_id_page uuid, p_id_session bigint)
language plpgsql as $$
begin
    delete from app.t_session_values v
     where v.id_session = p_id_session
       and v.id_item in (select r.id from region.t_regions r where r.id_page = p_id_page);
    delete from cmp.t_saved_reports s
     where s.id_session = p_id_session and s.id_page = p_id_page;
end;
$$;
